#pragma once
// The memory that decodes of whole pictures may hold at once beside what the screens' photos hold:
// a HEIF or AVIF picture has no reduced decode, so even its preview passes through its full-size
// planes (a 12 MP photo: about 40 MB while decoding, twice that where libheif converts it to RGB).
// A decode holds its bytes while it runs; one that would pass the allowance waits until others
// let go, and a decode alone always runs, whatever its size.
#include <condition_variable>
#include <mutex>

namespace rova::codecs {

class DecodeAllowance {
 public:
  // The process's allowance, set by the program from the memory it has (0 at first: no bound).
  static DecodeAllowance& shared();

  void setBytes(double bytes);
  double bytes() const;
  double held() const;

  // The bytes taken for one decode, given back when it goes (waiting until they fit).
  class Hold {
   public:
    Hold(DecodeAllowance& allowance, double bytes);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    DecodeAllowance& allowance_;
    double bytes_;
  };
  // Takes the bytes only where they fit now; false (nothing taken) otherwise.
  bool tryTake(double bytes);
  void give(double bytes);

 private:
  bool fits(double bytes) const;  // with the lock held
  mutable std::mutex mutex_;
  std::condition_variable released_;
  double allowance_ = 0, held_ = 0;
  int holders_ = 0;
};

}  // namespace rova::codecs
