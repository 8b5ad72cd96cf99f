/*
 * Builds error texts and maps errors to what the user sees; what() and message() share joined(),
 * so they agree.
 */
#include "lumatra_swir/error/error.h"

namespace lumatra_swir {

namespace {

QString joined(const QString &sentence, const QString &detail)
{
    return detail.isEmpty() ? sentence : sentence + QLatin1String(": ") + detail;
}

} // namespace

Error::Error(Kind kind, const QString &sentence, const QString &detail)
    : std::runtime_error(joined(sentence, detail).toStdString()), m_kind(kind),
      m_sentence(sentence), m_detail(detail)
{}

// The whole text becomes the sentence and the detail stays empty, so message() adds no separator.
Error::Error(Kind kind, const std::string &message)
    : std::runtime_error(message), m_kind(kind), m_sentence(QString::fromStdString(message))
{}

QString Error::message() const
{
    return joined(m_sentence, m_detail);
}

QString shownText(const std::exception &error)
{
    // Using the QString directly spares a round trip through UTF-8.
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

int exitStatus(const Error &error)
{
    return error.kind() == Error::Kind::Usage ? 2 : 1;
}

} // namespace lumatra_swir
