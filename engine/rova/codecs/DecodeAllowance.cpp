/*
 * Counts the bytes that running decodes hold against one shared allowance. Each take happens under
 * the mutex, through tryTake or a blocking Hold. Each give, including the one in a Hold's
 * destructor, subtracts the bytes and wakes every waiter so they recheck.
 */
#include "rova/codecs/DecodeAllowance.h"

namespace rova::codecs {

DecodeAllowance& DecodeAllowance::shared() {
  static DecodeAllowance allowance;
  return allowance;
}

void DecodeAllowance::setBytes(double bytes) {
  {
    std::lock_guard lock(mutex_);
    allowance_ = bytes > 0 ? bytes : 0;
  }
  released_.notify_all();
}

double DecodeAllowance::bytes() const {
  std::lock_guard lock(mutex_);
  return allowance_;
}

double DecodeAllowance::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool DecodeAllowance::fits(double bytes) const {
  // A zero allowance means no bound, and a lone request always fits. Example: with an allowance of
  // 100 and 60 held, a request for 50 waits.
  return allowance_ <= 0 || holders_ == 0 || held_ + bytes <= allowance_;
}

bool DecodeAllowance::tryTake(double bytes) {
  std::lock_guard lock(mutex_);
  if (!fits(bytes)) return false;
  held_ += bytes;
  ++holders_;
  return true;
}

void DecodeAllowance::give(double bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    if (--holders_ == 0) held_ = 0;  // no rounding left over once nobody holds any
  }
  released_.notify_all();
}

DecodeAllowance::Hold::Hold(DecodeAllowance& allowance, double bytes) : allowance_(allowance), bytes_(bytes) {
  std::unique_lock lock(allowance_.mutex_);
  // Wakes on each give or setBytes, since either can make the request fit.
  allowance_.released_.wait(lock, [&] { return allowance_.fits(bytes_); });
  allowance_.held_ += bytes_;
  ++allowance_.holders_;
}

DecodeAllowance::Hold::~Hold() { allowance_.give(bytes_); }

}  // namespace rova::codecs
