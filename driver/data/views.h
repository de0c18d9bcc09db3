// Back-end 0 of the multiplexor: the view catalogue, which also answers
// SQLGetTypeInfo.
#pragma once

#include "dal.h"

// Fills the view catalogue's operation slots.
void views_kdx_init(KDXDriver* driver);
