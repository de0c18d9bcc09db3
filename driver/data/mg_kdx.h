// Back-end 2 of the multiplexor: MongoDB.
#pragma once

#include "dal.h"

// Fills the MongoDB back-end's operation slots.
void mg_kdx_init(KDXDriver* driver);
