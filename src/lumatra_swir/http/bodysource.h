#pragma once

#include <QtGlobal>

namespace lumatra_swir::http {

// A request body that is read piece by piece while the request goes out, so
// that a large one (an upload chunk) is never held whole.
class BodySource
{
public:
    virtual ~BodySource() = default;
    // The body's length in bytes: what the request announces.
    virtual qint64 size() const = 0;
    // Copies the next `count` bytes of the body to `into` and returns how
    // many it copied. Fewer than `count` means the body ended before its
    // length; that, or an exception, breaks the request off.
    virtual qint64 read(char *into, qint64 count) = 0;
    // Whether rewind() works.
    virtual bool repeatable() const { return false; }
    // Starts the body again from its first byte, for a request that must go
    // out again (on a new connection, or after a redirect that keeps the
    // body); false when it cannot.
    virtual bool rewind() { return false; }
};

} // namespace lumatra_swir::http
