// The MongoDB back-end as the data-access layer knows it: the function that
// fills its operation slots of the multiplexor record. Everything else of
// the back-end stays behind its own headers.
#pragma once

struct KDXDriver;

// Fills the MongoDB back-end's operation slots of its multiplexor record.
void mg_kdx_init(KDXDriver* driver);
