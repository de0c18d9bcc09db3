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
