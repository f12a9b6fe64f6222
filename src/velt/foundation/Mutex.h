// velt::Mutex, the reference-counted lock shared by a device and its entry points.
#ifndef VELT_FOUNDATION_MUTEX_H_
#define VELT_FOUNDATION_MUTEX_H_

#include <mutex>

#include "velt/foundation/RefCounted.h"

namespace velt {

class Mutex : public RefCounted {
  public:
    Mutex();
    ~Mutex() override;

    // Blocking; a failure of the system lock raises std::system_error.
    void Lock();
    void Unlock();

  private:
    std::mutex mMutex;
};

}  // namespace velt

#endif  // VELT_FOUNDATION_MUTEX_H_
