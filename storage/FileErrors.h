#pragma once

#include <QString>

namespace velmora::storage {

// Why a file operation failed with the errno value `error`, in words a user can read.
QString fileErrorReason(int error);

}  // namespace velmora::storage
