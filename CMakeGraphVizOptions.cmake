# `cmake --graphviz` reads this: the layer graph of docs/architecture.md shows
# the project's own libraries and programs only (scripts/layer-graph).
set(GRAPHVIZ_GRAPH_NAME "lumatra-swir layers")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_CUSTOM_TARGETS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "_includes$")
