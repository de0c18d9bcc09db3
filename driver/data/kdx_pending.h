// Operations for the slots of a back-end whose own functions are not built
// yet. Each posts "General error: <operation> of <back-end> is not yet
// available" on the engine handle of the call and fails; making and freeing
// the back-end's handle and iterators works, so that the back-end can be
// built, opened and closed like any other.
#pragma once

#include "dal.h"

// Fills every slot but the optional ones (KDXAddPrimaryKey and those after
// it). backend is the back-end's index, which names it in messages.
void kdx_install_pending(KDXDriver* driver, int32_t backend);
