// From a buffer's data address back to its head and iiAddr.
//
// Most code names a buffer by its iiAddr and reaches the data from the head
// (zuDataOf). Code that holds only a data address (a list element, a node it
// was handed) finds the head again from where the data lies:
//
//   data lies                       head
//   outside the region              8 bytes before the data ("local" head)
//   in a cell (page offset < 4096)  4 bytes before the data ("direct" head)
//   in a heap block (>= 4104)       the handle cell named by the block
//                                   header's flag (bits 0-14, page offset);
//                                   the header sits 8 bytes before the data
//
// Only data addresses of live buffers give a meaningful answer: the functions
// read the bytes in front of the data and cannot tell a foreign address.
// Region buffers must be read with the region lock or the record lock that
// guards their owner held, as for any other access to them.
#pragma once

#include <cstdint>

#include "region/zu_ind.h"

// The head of the buffer whose data starts at `data`; nullptr for nullptr, for
// an address in the region header and for a heap block marked free.
ZuInd* zuHeadOfData(const void* data);

// zuAddrOf(zuHeadOfData(data)): 0 when there is no head.
int32_t zuAddrOfData(const void* data);
