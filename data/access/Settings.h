#pragma once
// The database credentials are a setting, not part of the code: the file
// "riapertura.ini" at the root of the drive prefix, section [database], keys
// "user" and "password". The file must be private to its owner (no access for
// group or others); otherwise, or when it or a key is missing, reading it
// fails with err::SettingsRefused and a description that names the file but
// never the password.

#include <QString>

namespace riapertura::settings {

struct Credentials {
    QString user;
    QString password;
};

// Host path of the settings file.
QString settingsFile();

// Reads and checks the settings file (each call reads it again).
Credentials credentials();

// Writes the settings file with mode 0600 (the sample installation uses it).
void writeCredentials(const Credentials& credentials);

} // namespace riapertura::settings
