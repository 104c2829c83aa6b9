/*
 * Turns the values of the update enums into fixed texts by using each value as an index into a
 * static table. The package functions all read one row through textsOf, and packageQuery joins two
 * of its texts to the release query. The tables must therefore keep the order of the enums in
 * update_types.h.
 */
#include "updates/update_types.h"

namespace fv {

namespace {

struct PackageTexts {
    const char16_t* name;
    const char16_t* platform;
    // Also tells apart packages of one platform: "x64" is the .deb and "x64_targz" the .tar.gz.
    const char16_t* arch;
    const char16_t* extension;
};

// The index is not checked, so a new package kind needs its row at the same place: linuxTarball
// has value 2 and takes the third row.
const PackageTexts& textsOf(UpdatePackage package)
{
    static const PackageTexts table[] = {
        {u"windowsSetup", u"windows", u"x64", u".exe"},        {u"linuxDeb", u"linux", u"x64", u".deb"},
        {u"linuxTarball", u"linux", u"x64_targz", u".tar.gz"}, {u"macosZip", u"macos", u"universal_zip", u".zip"},
        {u"macosDmg", u"macos", u"universal", u".dmg"},        {u"androidApk", u"android", u"universal", u".apk"},
    };
    return table[int(package)];
}

} // namespace

QString packagePlatform(UpdatePackage package)
{
    return QString::fromUtf16(textsOf(package).platform);
}

QString packageArch(UpdatePackage package)
{
    return QString::fromUtf16(textsOf(package).arch);
}

QString packageExtension(UpdatePackage package)
{
    return QString::fromUtf16(textsOf(package).extension);
}

QString packageName(UpdatePackage package)
{
    return QString::fromUtf16(textsOf(package).name);
}

// linuxDeb gives "platform=linux&arch=x64&channel=stable". The table's texts need no
// percent-encoding.
QString packageQuery(UpdatePackage package)
{
    return u"platform=" + packagePlatform(package) + u"&arch=" + packageArch(package) + u"&channel=stable";
}

QString failureName(UpdateFailure failure)
{
    static const char16_t* const names[] = {u"unsupported", u"unavailable", u"signature", u"wrongPlatform",
                                            u"notNewer",    u"malformed",   u"download",  u"hash",
                                            u"busy",        u"permission",  u"install",   u"cancelled"};
    return QString::fromUtf16(names[int(failure)]);
}

QString stageName(UpdateStage stage)
{
    static const char16_t* const names[] = {u"idle",       u"checking",   u"downloading", u"verifying",  u"ready",
                                            u"installing", u"restarting", u"installed",   u"handedOver", u"failed"};
    return QString::fromUtf16(names[int(stage)]);
}

// A stage not listed here, such as ready or failed, counts as not running.
bool runningStage(UpdateStage stage)
{
    switch (stage) {
    case UpdateStage::checking:
    case UpdateStage::downloading:
    case UpdateStage::verifying:
    case UpdateStage::installing:
    case UpdateStage::restarting:
        return true;
    default:
        return false;
    }
}

} // namespace fv
