// The view catalogue back-end. This system keeps no views.
#include "views.h"
#include "kdx_pending.h"

void views_kdx_init(KDXDriver* d) {
    kdx_install_pending(d, DAL_BACKEND_VIEWS);
    // Connecting records nothing the back-end yet uses.
    d->KDXConnect = kdx_ok;
    d->KDXDisconnect = kdx_ok;
    d->KDXGetInfo = nullptr;
    d->KDXSetAttr = nullptr;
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
    d->KDXDropColumn = kdx_err;
    d->KDXAddColumn = kdx_err;
}
