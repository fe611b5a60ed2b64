// The settings file reader on any content: it reads the credentials or
// refuses with its error, nothing else, and never puts the password in it.

#include "FuzzScratch.h"
#include "access/Settings.h"
#include "base/Error.h"

#include <QFile>

using namespace riapertura;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchPrefix();
    QFile file(settings::settingsFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fuzz::violated("cannot write the settings file");
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.close();
    try {
        settings::credentials();
    } catch (const Error& e) {
        if (e.number() != err::SettingsRefused)
            fuzz::violated("the reader failed with another error");
        if (e.description().contains(QStringLiteral("fuzz-password")))
            fuzz::violated("a password reached a message");
    }
    return 0;
}
