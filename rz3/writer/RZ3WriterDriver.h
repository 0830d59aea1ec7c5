#pragma once

#include <memory>

#include "rz3/container/DB.h"

namespace Vantrel {

class RZ3OptVisitor;
class RZ3OptAlg;
class RZ3PlaneWriter;

// Produces a planeset body straight into the database's output stream: the
// plane writer's begin, the planes, the plane writer's end.
class RZ3WriterDriver : public DBIndirectStreamDelegate {
 public:
  explicit RZ3WriterDriver(RZ3PlaneWriter* writer) : m_writer(writer) {}
  VXStatus writeTo(VXIOStreamInf& stream) override;
  virtual VXStatus writePlanes(VXIOStreamInf& stream) = 0;

 protected:
  RZ3PlaneWriter* m_writer;
};

// Lets an optimizer visitor choose the planes. What the stream already holds
// (lead record, header and metadata packets) is charged to the algorithm's
// budget first.
class RZ3OptimizerWriterDriver : public RZ3WriterDriver {
 public:
  // Owns the visitor; the algorithm is borrowed.
  RZ3OptimizerWriterDriver(RZ3PlaneWriter* writer, RZ3OptVisitor* visitor, RZ3OptAlg* algorithm);
  ~RZ3OptimizerWriterDriver() override;
  VXStatus writePlanes(VXIOStreamInf& stream) override;

 private:
  std::unique_ptr<RZ3OptVisitor> m_visitor;
  RZ3OptAlg* m_algorithm;
};

}  // namespace Vantrel
