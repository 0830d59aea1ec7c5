/*
 * Makes the mutex without throwing; when allocation fails, getMutex returns null.
 */
#include "rz3/readers/OrxletImageReaderInterface.h"

#include <new>

namespace Vantrel {

OrxletImageReaderInterface::OrxletImageReaderInterface() : m_mutex(new (std::nothrow) VXKernelMutex()) {}

OrxletImageReaderInterface::~OrxletImageReaderInterface() = default;

}  // namespace Vantrel
