/*
 * Collects version, system and processor into a ClientInfo and writes them as JSON, leaving out
 * each value that does not pass its limit. The processor name comes from platformAbi through
 * archFromAbi, so both have to agree on the underscore as separator.
 */
#include "service/client_info.h"

#include "service/endpoint_rules.h"

#include <QSysInfo>

#ifndef FV_APP_VERSION
#define FV_APP_VERSION "1.0.3"
#endif

namespace fv {

nlohmann::ordered_json advertisedFeatures()
{
    // The relay sends magic packets and reports their fate (WakeOnLan::handleWake).
    return nlohmann::ordered_json::array({"wol.send"});
}

QString archFromAbi(const QString& abi)
{
    // "linux_x64" gives "x64"; a name without an underscore is returned whole.
    const qsizetype cut = abi.lastIndexOf(QLatin1Char('_'));
    return cut < 0 ? abi : abi.mid(cut + 1);
}

QString platformAbi()
{
    // Operating system and processor joined by an underscore, as "linux_x64" or "linux_arm64".
    const QString cpu = QSysInfo::currentCpuArchitecture();
    // Renaming matters for archFromAbi: "linux_x86_64" would be cut at its last underscore to
    // "64".
    QString arch = cpu;
    if (cpu == QLatin1String("x86_64"))
        arch = QStringLiteral("x64");
    else if (cpu == QLatin1String("i386"))
        arch = QStringLiteral("ia32");
    return QSysInfo::kernelType() + QLatin1Char('_') + arch;
}

ClientInfo ClientInfo::current()
{
    return {appVersion(), QSysInfo::prettyProductName(), archFromAbi(platformAbi())};
}

nlohmann::ordered_json ClientInfo::toJson() const
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (validVersion(version))
        out["version"] = version.toStdString();
    const QString fittedOs = fitBytes(os, 64);
    if (!fittedOs.isEmpty())
        out["os"] = fittedOs.toStdString();
    const QString fittedArch = fitBytes(arch, 16);
    if (!fittedArch.isEmpty())
        out["arch"] = fittedArch.toStdString();
    return out;
}

} // namespace fv
