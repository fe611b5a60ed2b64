#pragma once
// The workgroup file: an SQLite file holding the accounts that may open the
// company databases, as salted, slow password hashes (libsodium
// crypto_pwhash_str). No password is stored in it, logged or shown.
//
//   CREATE TABLE accounts (name TEXT PRIMARY KEY COLLATE NOCASE, hash TEXT NOT NULL)

#include <QString>

namespace riapertura::workgroup {

// Creates the file when missing (its folder must exist) and sets the account's password.
void setAccount(const QString& windowsPath, const QString& user, const QString& password);

// Checks user and password against the workgroup file. A missing file is
// err::DatabaseNotFound; an unknown user or a wrong password err::AccessDenied
// (the same description for both, naming the user only).
void verify(const QString& windowsPath, const QString& user, const QString& password);

} // namespace riapertura::workgroup
