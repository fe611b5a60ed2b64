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
//
// A check that succeeds is remembered for the rest of the process, so that
// the connections opened after it do not pay the slow hash again: by the file
// as it is on disk (device, inode, size, modification and change times), the
// user and the password, found without reading the file; and by the account's
// stored hash and the password, which is all the slow check reads (a copy of
// the file answers alike). Kept are digests under a key drawn for this
// process, never the password. A failed check is not remembered; a file
// changed or replaced since is read again, and a hash it holds now is checked.
void verify(const QString& windowsPath, const QString& user, const QString& password);

// How many passwords this process has checked with the slow hash (tests).
long long slowChecks();

} // namespace riapertura::workgroup
