#pragma once

#include "lumatra_swir/http/bodysource.h"

#include <QByteArray>

namespace lumatra_swir::http {

// A request body held whole in memory.
class ByteArrayBody : public BodySource
{
public:
    explicit ByteArrayBody(QByteArray bytes);

    qint64 size() const override;
    qint64 read(char *into, qint64 count) override;
    bool repeatable() const override { return true; }
    bool rewind() override;

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

} // namespace lumatra_swir::http
