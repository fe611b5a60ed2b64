/*
 * Ignores the file-size signal and, when TZ is unset, points it at the local zone file and reloads
 * it.
 */
#include "ProcessSetup.h"

#include <QByteArray>
#include <QtGlobal>
#include <csignal>
#include <ctime>

namespace riapertura {

void setUpProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    if (!qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", ":/etc/localtime");
        tzset();
    }
}

} // namespace riapertura
