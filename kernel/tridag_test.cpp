#include "kernel/tridag.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/stdio.h"

namespace kernel {
namespace {

class TridagTest : public ::testing::Test {
 protected:
  void SetUp() override { TRIDAG().reset(); }
  void TearDown() override { TRIDAG().reset(); }

  static TdBlockInfo steps(int nstep, int nort = 1) {
    TdBlockInfo info;
    info.nstep = nstep;
    info.nort = nort;
    return info;
  }
  // Reserves a block, fills it with values identifying the pair and marks it current.
  static void compute(int site, int spec, int nstep, int nort = 1) {
    ASSERT_EQ(TDCHEK(site, spec, steps(nstep, nort)), 0);
    TridagRecord& t = TRIDAG();
    for (int i = 0; i < t.ntd(site, spec); ++i) {
      t.alpha(t.ltd(site, spec) + i) = cplx(10 * site + spec, i);
      t.beta(t.ltd(site, spec) + i) = cplx(-(10 * site + spec), i);
    }
    t.modtd(site, spec) = 0;
  }
  static bool holds(int site, int spec) {
    const TridagRecord& t = TRIDAG();
    for (int i = 0; i < t.ntd(site, spec); ++i) {
      if (t.alpha(t.ltd(site, spec) + i) != cplx(10 * site + spec, i)) return false;
      if (t.beta(t.ltd(site, spec) + i) != cplx(-(10 * site + spec), i)) return false;
    }
    return true;
  }
};

TEST_F(TridagTest, StartUpState) {
  for (int s = 1; s <= 3; ++s)
    for (int k = 1; k <= 4; ++k) {
      EXPECT_EQ(TRIDAG().modtd(s, k), 1);
      EXPECT_EQ(TRIDAG().ntd(s, k), 0);
    }
  EXPECT_EQ(TRIDAG().nexttd, 1);
  EXPECT_EQ(TRIDAG().ntdmat, 0);
}

// Blocks are appended in request order; the block length follows NSTEP, the pruned basis or
// the full basis, times NORT when several orientations are summed.
TEST_F(TridagTest, ReservesBlocksOfTheRightLength) {
  int full_calls = 0;
  TdBlockInfo info;
  info.full_dim = [&full_calls] {
    ++full_calls;
    return 300;
  };
  ASSERT_EQ(TDCHEK(1, 1, info), 0);  // full basis
  info.pruned_dim = 40;
  ASSERT_EQ(TDCHEK(2, 1, info), 0);  // pruned basis
  info.nstep = 25;
  info.nort = 10;
  ASSERT_EQ(TDCHEK(3, 2, info), 0);  // NSTEP, ten orientations
  EXPECT_EQ(full_calls, 1);
  const TridagRecord& t = TRIDAG();
  EXPECT_EQ(t.ltd(1, 1), 1);
  EXPECT_EQ(t.ntd(1, 1), 300);
  EXPECT_EQ(t.ltd(2, 1), 301);
  EXPECT_EQ(t.ntd(2, 1), 40);
  EXPECT_EQ(t.ltd(3, 2), 341);
  EXPECT_EQ(t.ntd(3, 2), 250);
  EXPECT_EQ(t.nexttd, 591);
  EXPECT_EQ(t.ntdmat, 3);
  EXPECT_EQ(t.tdsite(3), 3);
  EXPECT_EQ(t.tdspec(3), 2);
  // Out-of-range pairs are ignored.
  EXPECT_EQ(TDCHEK(0, 1, info), 0);
  EXPECT_EQ(TDCHEK(1, 5, info), 0);
  EXPECT_EQ(t.ntdmat, 3);
}

TEST_F(TridagTest, PoolRoom) {
  // Ending exactly at position 12000 is granted; one more is refused without effect.
  ASSERT_EQ(TDCHEK(1, 1, steps(11999)), 0);
  EXPECT_EQ(TRIDAG().nexttd, 12000);
  TRIDAG().reset();
  EXPECT_EQ(TDCHEK(1, 1, steps(12000)), 23);
  EXPECT_EQ(TRIDAG().ntdmat, 0);
  EXPECT_EQ(TRIDAG().nexttd, 1);
  EXPECT_EQ(TRIDAG().ntd(1, 1), 0);
  // A current pair is left alone even when the pool is full.
  compute(1, 1, 6000);
  ASSERT_EQ(TDCHEK(2, 1, steps(5999)), 0);
  EXPECT_EQ(TDCHEK(1, 1, steps(7000)), 0);
  EXPECT_EQ(TRIDAG().ntd(1, 1), 6000);
  EXPECT_EQ(TDCHEK(3, 1, steps(1)), 23);
}

// Squeezing drops the modified blocks and moves the current ones down with their contents.
TEST_F(TridagTest, SqueezeKeepsCurrentBlocks) {
  compute(1, 1, 50);
  compute(2, 1, 30);
  compute(1, 2, 70);
  compute(3, 4, 20);
  TRIDAG().mark_site(2);     // drops (2, 1)
  TRIDAG().modtd(3, 4) = 1;  // and (3, 4)
  TDSQZ();
  const TridagRecord& t = TRIDAG();
  EXPECT_EQ(t.ntdmat, 2);
  EXPECT_EQ(t.tdsite(1), 1);
  EXPECT_EQ(t.tdspec(1), 1);
  EXPECT_EQ(t.tdsite(2), 1);
  EXPECT_EQ(t.tdspec(2), 2);
  EXPECT_EQ(t.ltd(1, 1), 1);
  EXPECT_EQ(t.ltd(1, 2), 51);
  EXPECT_EQ(t.nexttd, 121);
  EXPECT_TRUE(holds(1, 1));
  EXPECT_TRUE(holds(1, 2));
  // A new block goes to the end of the compacted pool.
  compute(2, 1, 10);
  EXPECT_EQ(t.ltd(2, 1), 121);
  // Everything modified: the pool empties.
  for (int s = 1; s <= 3; ++s) TRIDAG().mark_site(s);
  TDSQZ();
  EXPECT_EQ(t.ntdmat, 0);
  EXPECT_EQ(t.nexttd, 1);
}

// A pair reserved again before the squeeze is listed once, at the end, so the squeeze keeps
// the pool in order and the newest block.
TEST_F(TridagTest, ReservingTwiceListsOnce) {
  compute(1, 1, 10);
  compute(2, 1, 10);
  TRIDAG().modtd(1, 1) = 1;
  compute(1, 1, 15);  // without a squeeze in between
  EXPECT_EQ(TRIDAG().ntdmat, 2);
  std::string out;
  stream_capture_output(&out);
  TDSQZ();
  stream_capture_output(nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(TRIDAG().ltd(2, 1), 1);
  EXPECT_EQ(TRIDAG().ltd(1, 1), 11);
  EXPECT_EQ(TRIDAG().nexttd, 26);
  EXPECT_TRUE(holds(1, 1));
  EXPECT_TRUE(holds(2, 1));
}

TEST_F(TridagTest, OverlappingBookkeepingIsReported) {
  compute(1, 1, 10);
  compute(2, 1, 10);
  TRIDAG().ltd(2, 1) = 5;  // corrupted: overlaps the first block
  std::string out;
  stream_capture_output(&out);
  TDSQZ();
  stream_capture_output(nullptr);
  EXPECT_EQ(out, "*** Error in tridiagonal matrix storage ***\n");
  EXPECT_EQ(TRIDAG().ltd(2, 1), 5);  // left where it was
  EXPECT_EQ(TRIDAG().ntdmat, 2);
  EXPECT_EQ(TRIDAG().nexttd, 11);
}

// In a series of tilt angles with several orientations, spectra 2..4 read the block of
// spectrum 1 once it is current.
TEST_F(TridagTest, PsiSeriesSharesTheFirstBlock) {
  TdBlockInfo info = steps(20, 5);
  info.psi_series = true;
  ASSERT_EQ(TDCHEK(1, 1, info), 0);
  // Spectrum 1 not yet current: spectrum 2 gets its own block.
  ASSERT_EQ(TDCHEK(1, 2, info), 0);
  EXPECT_EQ(TRIDAG().ltd(1, 2), 101);
  TRIDAG().modtd(1, 1) = 0;
  for (int k = 2; k <= 4; ++k) {
    ASSERT_EQ(TDCHEK(1, k, info), 0);
    EXPECT_EQ(TRIDAG().ltd(1, k), 1);
    EXPECT_EQ(TRIDAG().ntd(1, k), 100);
    EXPECT_EQ(TRIDAG().modtd(1, k), 0);
  }
  // Only spectrum 1 holds a block of its own; the squeeze keeps it without complaint.
  EXPECT_EQ(TRIDAG().ntdmat, 1);
  std::string out;
  stream_capture_output(&out);
  TDSQZ();
  stream_capture_output(nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(TRIDAG().nexttd, 101);
  // Without a PSI series, or with one orientation, nothing is shared.
  info.psi_series = false;
  TRIDAG().modtd(1, 3) = 1;
  ASSERT_EQ(TDCHEK(1, 3, info), 0);
  EXPECT_EQ(TRIDAG().ltd(1, 3), 101);
  info.psi_series = true;
  info.nort = 1;
  TRIDAG().modtd(1, 4) = 1;
  ASSERT_EQ(TDCHEK(1, 4, info), 0);
  EXPECT_EQ(TRIDAG().ltd(1, 4), 201);
  EXPECT_EQ(TRIDAG().ntd(1, 4), 20);
}

// Without NSTEP a block holds what the CG can fill, not the whole basis: a basis of 14000
// fits the pool of 12000, and so do four of them one after another.
TEST_F(TridagTest, BlockWithoutNstepHoldsWhatTheCgCanUse) {
  TdBlockInfo info;
  info.full_dim = [] { return 14000; };
  EXPECT_EQ(TDLEN(info), kTdCgRows);
  info.nort = 3;
  EXPECT_EQ(TDLEN(info), 3L * kTdCgRows);
  info.nort = 1;
  info.pruned_dim = 5000;
  EXPECT_EQ(TDLEN(info), kTdCgRows);
  info.pruned_dim = 0;
  for (int k = 1; k <= 4; ++k) ASSERT_EQ(TDCHEK(1, k, info), 0) << k;
  EXPECT_EQ(TRIDAG().ntd(1, 4), kTdCgRows);
  // A small basis keeps its own dimension; an explicit NSTEP is taken as given.
  info.full_dim = [] { return 250; };
  EXPECT_EQ(TDLEN(info), 250);
  EXPECT_EQ(TDLEN(steps(11000)), 11000);
}

// When the pool is short, a block without NSTEP takes the room left as long as every
// orientation gets kTdCgMinRows rows; with NSTEP, or less room, the reservation is refused.
TEST_F(TridagTest, BlockWithoutNstepShrinksToTheRoomLeft) {
  compute(1, 1, 9000);
  TdBlockInfo info;
  info.full_dim = [] { return 14000; };
  info.nort = 10;  // wants 10000 rows
  ASSERT_EQ(TDCHEK(2, 1, info), 0);
  EXPECT_EQ(TRIDAG().ntd(2, 1), kTdMax - 9001);
  EXPECT_EQ(TRIDAG().nexttd, kTdMax);
  TRIDAG().reset();
  compute(1, 1, 11500);  // 499 left: fewer than ten orientations of 100 rows
  EXPECT_EQ(TDCHEK(2, 1, info), 23);
  info.nort = 4;
  ASSERT_EQ(TDCHEK(2, 1, info), 0);
  EXPECT_EQ(TRIDAG().ntd(2, 1), 499);
  TRIDAG().reset();
  compute(1, 1, 11500);
  EXPECT_EQ(TDCHEK(2, 1, steps(600)), 23);
}

// After a calculation the last block gives back the rows it did not use; a block with
// others behind it, or one that used all its rows, leaves the pool as it is.
TEST_F(TridagTest, TrimReturnsTheUnusedEnd) {
  compute(1, 1, 1000);
  TRIDAG().ntd(1, 1) = 137;  // rows the calculation used
  TDTRIM(1, 1, 1000);
  EXPECT_EQ(TRIDAG().nexttd, 138);
  compute(2, 1, 1000);
  compute(3, 1, 50);
  TRIDAG().ntd(2, 1) = 10;
  TDTRIM(2, 1, 1000);
  EXPECT_EQ(TRIDAG().nexttd, 1188);
  TDTRIM(3, 1, 50);
  EXPECT_EQ(TRIDAG().nexttd, 1188);
  TDTRIM(0, 1, 50);
  TDTRIM(3, 5, 50);
  EXPECT_EQ(TRIDAG().nexttd, 1188);
  // The squeeze then keeps exactly the rows in use.
  TDSQZ();
  EXPECT_EQ(TRIDAG().nexttd, 138 + 10 + 50);
  EXPECT_TRUE(holds(1, 1));
  EXPECT_TRUE(holds(3, 1));
}

TEST_F(TridagTest, MarkSpectrum) {
  compute(1, 2, 5);
  compute(2, 2, 5);
  compute(2, 3, 5);
  TRIDAG().mark_spectrum(2);
  EXPECT_EQ(TRIDAG().modtd(1, 2), 1);
  EXPECT_EQ(TRIDAG().modtd(2, 2), 1);
  EXPECT_EQ(TRIDAG().modtd(2, 3), 0);
}

}  // namespace
}  // namespace kernel
