#pragma once

namespace lumatra_swir::serials {
class Remote;
}

// lumatra-swir scan: the connected cameras (with the parameter-file guard)
// and the share's listing, one line per camera on standard output:
// "<serial> available" or "<serial> not available". Throws CommandError when
// the enumeration or the listing failed.
void scan(lumatra_swir::serials::Remote &remote);
