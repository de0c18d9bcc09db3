// The INFORMATION_SCHEMA back-end.
#include "info_schema.h"
#include "kdx_pending.h"

void infoschema_kdx_init(KDXDriver* d) {
    kdx_install_pending(d, DAL_BACKEND_INFO_SCHEMA);
    // Connecting records nothing the back-end yet uses.
    d->KDXConnect = kdx_ok;
    d->KDXDisconnect = kdx_ok;
    d->KDXGetInfo = nullptr;
    d->KDXSetAttr = nullptr;
    d->KDXResetIterator = kdx_nop;
    d->KDXGetTypeInfo = kdx_ok;
    d->KDXCreateTable = kdx_err;
    d->KDXCreateIndex = kdx_ok;
    d->KDXDropTable = kdx_err;
    d->KDXDropIndex = kdx_err;
    d->KDXTablePKInfo = kdx_err;
    d->KDXFetchRow = kdx_err;
    d->KDXInsert = kdx_err;
    d->KDXDeleteRow = kdx_err;
    d->KDXUpdateRow = kdx_err;
    d->KDXStartTransaction = kdx_ok;
    d->KDXEndTransaction = kdx_ok;
    d->KDXGrant = kdx_err;
    d->KDXRevoke = kdx_err;
    d->KDXDropColumn = kdx_err;
    d->KDXAddColumn = kdx_err;
}
