// Back-end 1 of the multiplexor: the read-only INFORMATION_SCHEMA tables.
#pragma once

#include "dal.h"

// Fills the INFORMATION_SCHEMA back-end's operation slots.
void infoschema_kdx_init(KDXDriver* driver);
