// SQLCopyDesc: not offered. Both descriptors say so.
#include "entry.h"

namespace {

const char source[] = "copydesc";

void refuse(Descriptor* desc) {
    SetReturnCode(desc->diag, -1);
    PostError(desc->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", "SQLCopyDesc not implemented");
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
    TRACE_CALL(source, "SQLCopyDesc( %h, %h )", SourceDescHandle, TargetDescHandle);
    Descriptor* from = as_desc(SourceDescHandle);
    Descriptor* to = as_desc(TargetDescHandle);
    if (!from || !to) return TRACE_RETURN(source, "SQLCopyDesc", SQL_INVALID_HANDLE);
    SetupErrorHeader(from->diag, 0);
    SetupErrorHeader(to->diag, 0);
    refuse(from);
    refuse(to);
    return TRACE_RETURN(source, "SQLCopyDesc", SQL_ERROR);
}
