/*
 * Writes a planeset body as the plane writer's begin, the planes, then the plane writer's end,
 * stopping at the first failing status so end never follows a failure. The optimizer driver
 * charges the bytes already in the stream to the algorithm's budget before its visitor runs.
 */
#include "rz3/writer/RZ3WriterDriver.h"

#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptVisitor.h"

namespace Vantrel {

VXStatus RZ3WriterDriver::writeTo(VXIOStreamInf& stream) {
  VXStatus st = m_writer->begin();
  if (st != VX_OK) return st;
  st = writePlanes(stream);
  if (st != VX_OK) return st;
  return m_writer->end();
}

RZ3OptimizerWriterDriver::RZ3OptimizerWriterDriver(RZ3PlaneWriter* writer, RZ3OptVisitor* visitor,
                                                   RZ3OptAlg* algorithm)
    : RZ3WriterDriver(writer), m_visitor(visitor), m_algorithm(algorithm) {}

RZ3OptimizerWriterDriver::~RZ3OptimizerWriterDriver() = default;

VXStatus RZ3OptimizerWriterDriver::writePlanes(VXIOStreamInf& stream) {
  // The position counts the bytes written before the planes; e.g. 4096 bytes of header and
  // metadata are consumed from the budget.
  const int64_t position = stream.tell();
  if (position < 0) return RZ3_ERR_SEEK;
  if (m_algorithm != nullptr) m_algorithm->consumeBudget(static_cast<uint64_t>(position));
  // Without a visitor, no planes are written and the status reports that.
  return m_visitor ? m_visitor->run() : VX_ERR_NOT_INITIALIZED;
}

}  // namespace Vantrel
