#pragma once
// A connection's transaction held by a scope: begun when the guard is made,
// kept by commit(), and discarded when the guard goes without a commit (a
// failure on its way out, an early return), so that no path of a procedure
// leaves a transaction open by oversight.
//
//     db::Transaction work(connection);
//     ... changes ...
//     work.commit();
//
// A procedure whose guard must outlive its error trap (the trap runs before
// the transaction is discarded) holds it in a std::optional, emplaced where
// the transaction begins.

#include "db/Db.h"

namespace riapertura::db {

class Transaction {
public:
    // Connection::BeginTrans, its failures included.
    explicit Transaction(Connection& connection);
    // Discards the transaction unless it was committed or has ended otherwise
    // (a commit that ended it by failing, the connection closed).
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Connection::CommitTrans, its failures included. A commit that fails with
    // the transaction still open leaves it to the destructor to discard.
    void commit();

private:
    Connection& connection_;
    bool committed_ = false;
};

} // namespace riapertura::db
