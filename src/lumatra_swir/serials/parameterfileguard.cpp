#include "lumatra_swir/serials/parameterfileguard.h"

#include "lumatra_swir/core/inidocument.h"
#include "lumatra_swir/core/inierror.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/filereplace.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace lumatra_swir::serials {

namespace {

using core::IniDocument;

// Runs one step on the parameter file, turning the INI layer's errors into
// this module's.
template<typename Step> auto onParameterFile(Step &&step)
{
    try {
        return step();
    } catch (const core::IniError &error) {
        throw ParameterFileError(error.what());
    }
}

void createIfMissing(const QString &path)
{
    // NewOnly never replaces or follows anything already at `path`; a file
    // that appears meanwhile is just as good.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || QFileInfo::exists(path))
        return;
    throw ParameterFileError(
        (path + QLatin1String(": cannot create: ") + file.errorString()).toStdString());
}

} // namespace

ParameterFileGuard::ParameterFileGuard(QString path) : param_ini(std::move(path))
{
    createIfMissing(param_ini);
    onParameterFile([this] {
        IniDocument document = IniDocument::read(param_ini);
        if (document.hasSection(section)) {
            conserve_config = true;
            conserve_suppressing = document.value(section, key);
            stored_suppressing = document.rawValue(section, key);
        } else {
            document.addSection(section);
        }
        document.setValue(section, key, QStringLiteral("1"));
        writeFileReplacing(param_ini, document.serialize());
    });
    pending = true;
}

ParameterFileGuard::~ParameterFileGuard()
{
    if (pending)
        restoreLeniently();
}

void ParameterFileGuard::restore()
{
    onParameterFile([this] {
        IniDocument document = IniDocument::read(param_ini);
        if (conserve_suppressing && !conserve_suppressing->isEmpty())
            document.setValue(section, key, *conserve_suppressing);
        else if (conserve_config)
            document.removeKey(section, key);
        else
            document.removeSection(section);
        writeFileReplacing(param_ini, document.serialize());
    });
    pending = false;
}

void ParameterFileGuard::restoreLeniently() noexcept
{
    // Puts back the stored text rather than the looked-up one: it is what the
    // file held, and it always satisfies the value syntax.
    try {
        IniDocument document = IniDocument::read(param_ini);
        if (!document.hasSection(section))
            return; // gone already, and the key with it
        if (conserve_suppressing && !conserve_suppressing->isEmpty())
            document.setValue(section, key, stored_suppressing.value_or(QString()));
        else if (!conserve_config)
            document.removeSection(section);
        else if (document.keys(section).contains(key))
            document.removeKey(section, key);
        else
            return;
        writeFileReplacing(param_ini, document.serialize());
    } catch (const std::exception &error) {
        LUMATRA_WARNING(QLatin1String("parameter file not restored: ") +
                        QString::fromUtf8(error.what()));
    }
}

} // namespace lumatra_swir::serials
