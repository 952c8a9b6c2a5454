// The experimental-data record EXPDAT. It is defined in the kernel (kernel/expdat.h) so that
// the interpreter, which sits below this library, can read and write the per-spectrum
// parameters too; this header is the data subsystem's name for it.
#pragma once
#include "kernel/expdat.h"

namespace data {
using kernel::EXPDAT;
using kernel::ExpdatRecord;
}  // namespace data
