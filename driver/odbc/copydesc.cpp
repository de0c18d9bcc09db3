// SQLCopyDesc: not offered. Both descriptors say so.
#include "entry.h"

namespace {

const char source[] = "copydesc";

void refuse(Descriptor* desc) {
    post_error(desc->diag, diag_state::general, "SQLCopyDesc not implemented");
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
    // The target's guard; the source may belong to another connection, and
    // only its diagnostics (which have their own lock) are touched.
    auto core = [&](Descriptor* to) -> SQLRETURN {
        Descriptor* from = as_desc(SourceDescHandle);
        if (!from) return SQL_INVALID_HANDLE;
        if (from != to) SetupErrorHeader(from->diag, 0);
        refuse(from);
        if (from != to) refuse(to);
        return SQL_ERROR;
    };
    return desc_entry(ODBC_CALL("SQLCopyDesc", SQL_API_SQLCOPYDESC, "( %h, %h )", SourceDescHandle, TargetDescHandle),
                      TargetDescHandle, core);
}
