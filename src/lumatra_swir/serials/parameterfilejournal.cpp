#include "lumatra_swir/serials/parameterfilejournal.h"

#include "lumatra_swir/core/writeall.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/ownpermissions.h"
#include "lumatra_swir/serials/regularfile.h"
#include "lumatra_swir/serials/replacementfile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <utility>

namespace lumatra_swir::serials {

namespace {

// Raised when the layout changes, so that an older or newer program's
// journal is refused rather than misread.
constexpr int format = 1;
// A journal holds two short values; anything larger is not one of ours.
constexpr qint64 sizeLimit = 1024 * 1024;

QJsonValue toJson(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

ParameterFileJournal::ParameterFileJournal(QString parameterFile, QString path)
    : m_parameterFile(std::move(parameterFile)), m_path(std::move(path))
{}

std::optional<ParameterFileJournal::Entry> ParameterFileJournal::read() const
{
    if (!QFileInfo::exists(m_path) && !QFileInfo(m_path).isSymLink())
        return std::nullopt;
    const RegularFile file = readRegularFile(m_path, sizeLimit);

    const auto unusable = [this](const QString &reason) {
        return ParameterFileError(
            (m_path + QLatin1String(": journal of an interrupted scan cannot be used (") + reason +
             QLatin1String("); it holds what ") + m_parameterFile +
             QLatin1String(" must get back: check that file by hand, then delete the journal"))
                .toStdString());
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.content, &error);
    if (error.error != QJsonParseError::NoError)
        throw unusable(QLatin1String("not JSON: ") + error.errorString());
    if (!document.isObject())
        throw unusable(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    if (object.value(QLatin1String("format")) != QJsonValue(format))
        throw unusable(QStringLiteral("unknown format"));
    const QJsonValue config = object.value(QLatin1String("config"));
    if (!config.isBool())
        throw unusable(QStringLiteral("'config' is not true or false"));
    const auto text = [&](const QString &name) -> std::optional<QString> {
        const QJsonValue value = object.value(name);
        if (value.isString())
            return value.toString();
        if (value.isNull())
            return std::nullopt;
        throw unusable(QLatin1Char('\'') + name + QLatin1String("' is neither text nor null"));
    };
    Entry entry;
    entry.conserve_config = config.toBool();
    entry.conserve_suppressing = text(QStringLiteral("value"));
    entry.stored_suppressing = text(QStringLiteral("stored"));
    if (entry.conserve_suppressing.has_value() != entry.stored_suppressing.has_value())
        throw unusable(QStringLiteral("'value' and 'stored' disagree"));
    return entry;
}

void ParameterFileJournal::write(const Entry &entry) const
{
    QJsonObject object;
    object.insert(QLatin1String("format"), format);
    object.insert(QLatin1String("file"), m_parameterFile);
    object.insert(QLatin1String("config"), entry.conserve_config);
    object.insert(QLatin1String("value"), toJson(entry.conserve_suppressing));
    object.insert(QLatin1String("stored"), toJson(entry.stored_suppressing));
    const QByteArray bytes = QJsonDocument(object).toJson();

    const auto fail = [this](const QString &reason) {
        return ParameterFileError(
            (m_path + QLatin1String(": cannot write the journal: ") + reason).toStdString());
    };
    // The journal is either the old one or the whole new one, also after a
    // power loss.
    ReplacementFile file(m_path);
    if (!file.open())
        throw fail(file.errorString());
    if (!core::writeAll(file.file(), bytes))
        throw fail(file.file().errorString());
    // Whoever may scan with the parameter file must be able to read the
    // journal. Both are best effort: a journal that root wrote and cannot
    // hand over still serves root, and the error then names it.
    takeOverOwner(m_parameterFile, file.file().handle());
    file.file().setPermissions(QFile::permissions(m_parameterFile) | QFileDevice::ReadOwner |
                               QFileDevice::WriteOwner);
    if (!file.commit())
        throw fail(file.errorString());
}

void ParameterFileJournal::remove() const
{
    const std::error_code error = removeFile(m_path);
    if (!error || error == std::errc::no_such_file_or_directory)
        return;
    throw ParameterFileError(
        (m_path + QLatin1String(": cannot remove the journal: ") + errorText(error)).toStdString());
}

} // namespace lumatra_swir::serials
