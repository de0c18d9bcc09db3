// The MongoDB back-end.
#include "mg_kdx.h"
#include "kdx_pending.h"

void mg_kdx_init(KDXDriver* d) {
    kdx_install_pending(d, DAL_BACKEND_MONGO);
    // DALOpen hands every back-end the ODBC version without looking at the
    // answer, so this slot must not post.
    d->KDXSetAttr = kdx_ok;
    d->KDXGetTypeInfo = kdx_ok;
}
