#pragma once

#include <QStringList>

namespace lumatra_swir::gui {

// Creates the application from `args` and the main window and runs the event
// loop; returns the loop's exit code. Called once.
int run(const QStringList &args);

} // namespace lumatra_swir::gui
