// The data-access multiplexor.
#include "dal.h"

int DALAllocate(Connection* connection, DALHandle** out) {
    DALHandle* dal = static_cast<DALHandle*>(tv_mem_alloc(connection->memory, sizeof(DALHandle)));
    if (!dal) return -1;
    dal->connection = connection;
    dal->memory = connection->memory;
    dal->backend_count = 0;
    dal->backends = nullptr;
    *out = dal;
    return 0;
}

// No back-end is opened yet, so there is no transaction to start or end.
int DALStartTransaction(void*, DALHandle*) { return KDX_SUCCESS; }
int DALEndTransaction(void*, DALHandle*, int32_t) { return KDX_SUCCESS; }
