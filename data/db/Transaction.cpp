// The scope guard of a connection's transaction.
#include "db/Transaction.h"

namespace riapertura::db {

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.BeginTrans();
}

Transaction::~Transaction() {
    if (committed_ || !connection_.inTransaction())
        return;
    try {
        connection_.RollbackTrans();
    } catch (...) {
        // The one rollback whose failure is ignored: a destructor must not
        // throw (it may run while a failure is on its way out, and that one is
        // what gets reported), and the connection has let go of the
        // transaction whatever the outcome.
    }
}

void Transaction::commit() {
    connection_.CommitTrans();
    committed_ = true;
}

} // namespace riapertura::db
