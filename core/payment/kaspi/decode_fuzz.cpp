// Feeds answer bodies to the envelope decoder and its data to every record decoder, and the raw
// input to the tenge and expiry readers. Checks that nothing crashes and that a tenge reading
// of whole digits is exact.
#include <cstdlib>
#include <string>

#include "core/base/fuzz.h"
#include "core/payment/kaspi/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Time now = base::Time::FromUnix(1'700'000'000);
  static const base::Zone zone = base::Zone::Fixed("Asia/Almaty", 5 * 3600);
  if (auto env = kaspi::DecodeEnvelope(input)) {
    kaspi::StatusReply reply;
    if (kaspi::DecodeStatusReply(env->data, reply)) {
      payment::Auth auth = kaspi::AuthOf(reply, payment::Outcome::kDeclined, "p", now);
      (void)auth;
    }
    kaspi::Registration reg;
    if (kaspi::DecodeRegistration(env->data, reg)) (void)kaspi::ParseExpiry(reg.expiration_date, now, zone);
    kaspi::DeviceInfo info;
    (void)kaspi::DecodeDeviceInfo(env->data, info);
  }
  auto tiyn = kaspi::ReadTenge(input);
  if (!input.empty() && input.size() < 15 && input.find_first_not_of("0123456789") == std::string_view::npos) {
    if (!tiyn || *tiyn != std::stoll(std::string(input)) * 100) std::abort();
  }
  (void)kaspi::ParseExpiry(input, now, zone);
  return 0;
}
