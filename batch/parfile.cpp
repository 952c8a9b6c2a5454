/*
 * Saves and restores the shared records eprdat0, eprdat1 and cmax as a binary file of two records.
 * Reading goes through locals that reach the shared records only after both file records have been
 * read and the reals checked, so a failed read changes nothing. Writing packs the shared records
 * first and then emits the same items in the same order.
 */
#include "batch/parfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "batch/records.h"

namespace batch {

namespace {
constexpr char kTag[] = "TELVA1.0";
// Eight bytes of tag, 100 reals of 8 bytes and cmax: 8 + 800 + 8 = 816.
constexpr std::uint32_t kRec1Current = 8 + 8 * kNumReals + 8;  // 816
constexpr std::uint32_t kRec2 = 4 * kNumInts;                  // 84

std::string stem_name(const std::string& prname, int lth) {
  std::size_t n = lth > 0 ? static_cast<std::size_t>(lth) : 0;
  return prname.substr(0, std::min(n, prname.size()));
}

// Reads both records into locals and installs them only when all is well.
int read_par(kernel::RecordReader& rd, ParLayout& layout) {
  using kernel::RecStatus;
  std::uint32_t len = 0;
  if (RecStatus s = rd.begin(len); s != RecStatus::Ok) return read_status(s);
  char tag[8];
  if (RecStatus s = rd.read_bytes(tag, 8); s != RecStatus::Ok) return read_status(s);
  if (std::memcmp(tag, kTag, 8) != 0) return kWrongIdentifier;
  if (layout == ParLayout::ByLength)
    layout = len < kRec1Current ? ParLayout::Earlier : ParLayout::Current;
  double reals[kNumReals];
  // Starts from the current values, so the item 9 skipped in the earlier layout is put back
  // unchanged.
  pack_reals(eprdat0, reals);
  for (int i = 1; i <= kNumReals; ++i) {
    RecStatus s;
    // The 4 bytes must still be consumed, or item 10 would be read from the wrong offset.
    if (i == 9 && layout == ParLayout::Earlier) {
      float skipped;
      s = rd.read_f32(skipped);
    } else {
      s = rd.read_f64(reals[i - 1]);
    }
    if (s != RecStatus::Ok) return read_status(s);
  }
  double c = 0;
  if (RecStatus s = rd.read_f64(c); s != RecStatus::Ok) return read_status(s);
  if (RecStatus s = rd.end(); s != RecStatus::Ok) return read_status(s);
  if (RecStatus s = rd.begin(len); s != RecStatus::Ok) return read_status(s);
  std::int32_t ints[kNumInts];
  if (RecStatus s = rd.read_i32s(ints, kNumInts); s != RecStatus::Ok) return read_status(s);
  if (RecStatus s = rd.end(); s != RecStatus::Ok) return read_status(s);
  // Must precede the unpacking below, which is the first change to shared data.
  if (!std::isfinite(c) ||
      !std::all_of(reals, reals + kNumReals, [](double x) { return std::isfinite(x); }))
    return kNotFinite;
  unpack_reals(reals, eprdat0);
  unpack_ints(ints, eprdat1);
  cmax = c;
  return 0;
}
}  // namespace

// Negative codes stay distinct from the positive errno of a failed open.
int read_status(kernel::RecStatus s) { return -static_cast<int>(s); }

void rddat(const std::string& prname, int lth, int& ierr, ParLayout layout, ParLayout* read_as) {
  kernel::RecordReader rd;
  ierr = rd.open(stem_name(prname, lth));
  if (ierr != 0) return;
  ierr = read_par(rd, layout);
  rd.close();
  if (ierr == 0 && read_as) *read_as = layout;
}

int wrdat(const std::string& prname, int namlth) {
  kernel::RecordWriter wr;
  if (int rc = wr.open(stem_name(prname, namlth))) return rc;
  double reals[kNumReals];
  pack_reals(eprdat0, reals);
  std::int32_t ints[kNumInts];
  pack_ints(eprdat1, ints);
  // After the first failure the && chain skips the remaining steps, but close() still runs and
  // decides the result.
  bool ok = wr.begin(kRec1Current) == kernel::RecStatus::Ok;
  ok = ok && wr.write_bytes(kTag, 8) == kernel::RecStatus::Ok;
  ok = ok && wr.write_f64s(reals, kNumReals) == kernel::RecStatus::Ok;
  ok = ok && wr.write_f64(cmax) == kernel::RecStatus::Ok;
  ok = ok && wr.end() == kernel::RecStatus::Ok;
  ok = ok && wr.begin(kRec2) == kernel::RecStatus::Ok;
  ok = ok && wr.write_i32s(ints, kNumInts) == kernel::RecStatus::Ok;
  ok = ok && wr.end() == kernel::RecStatus::Ok;
  return wr.close() ? 0 : wr.error();
}

}  // namespace batch
