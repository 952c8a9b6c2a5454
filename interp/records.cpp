/*
 * Hands out the records of the active interpreter session and looks up the fixed name tables. Each
 * accessor goes through interp_state() at every call, so the records follow whichever session is
 * active. The lookups take indices counted from 1 and answer one outside the table with blanks or
 * 0 instead of reading past it.
 */
#include "interp/records.h"

#include "interp/state.h"
#include "kernel/expdat.h"

namespace interp {

// Loops bounded by this MXSPC index the kernel's per-spectrum arrays too, so the two constants
// must stay equal.
static_assert(MXSPC == kernel::MXSPC);

// The reference belongs to the session active at the call, so take it again after a switch.
FilcomRecord& FILCOM() { return interp_state().FILCOM; }
KivonamRecord& KIVONAM() { return interp_state().KIVONAM; }
ParcomRecord& PARCOM() { return interp_state().PARCOM; }
CommandHandlers& HANDLERS() { return interp_state().HANDLERS; }
InitHooks& INIT_HOOKS() { return interp_state().INIT_HOOKS; }
FitLink& FIT_LINK() { return interp_state().FIT_LINK; }

namespace {
// clang-format off
constexpr std::string_view kParnam[NFPRM] = {
    "PHASE ", "GIB0  ", "GIB2  ", "WXX   ", "WYY   ", "WZZ   ", "GXX   ", "GYY   ", "GZZ   ",
    "AXX   ", "AYY   ", "AZZ   ", "RX    ", "RY    ", "RZ    ", "DX    ", "DY    ", "DZ    ",
    "PML   ", "PMXY  ", "PMZZ  ", "DJF   ", "DJFPRP", "OSS   ", "PSI   ", "ALPHAD", "BETAD ",
    "GAMMAD", "ALPHAM", "BETAM ", "GAMMAM", "C20   ", "C22   ", "C40   ", "C42   ", "C44   ",
    "LB    ", "DC20  ", "B10   ", "B20   ", "A20   ", "A22   ", "A40   ", "A42   ", "A44   ",
    "BAG   ", "B0    ", "GAMMAN", "CGTOL ", "SHIFTR", "SHIFTI", "RANGE ", "      ", "      "};
constexpr std::string_view kAlias1[15] = {
    "W1    ", "W2    ", "W3    ", "G1    ", "G2    ", "G3    ", "A1    ", "A2    ", "A3    ",
    "RBAR  ", "N     ", "NXY   ", "R0BAR ", "N0    ", "N0XY  "};
// Both alias tables are offset by three: entry 10, RBAR or RPRP, renames parnam(13), RX. The
// middle entry of each axial triple is blank, as only two components have axial names.
constexpr std::string_view kAlias2[15] = {
    "WPRP  ", "      ", "WPLL  ", "GPRP  ", "      ", "GPLL  ", "APRP  ", "      ", "APLL  ",
    "RPRP  ", "      ", "RPLL  ", "R0PRP ", "      ", "R0PLL "};
// The blank entries hold positions: without them IORT would move from 27.
constexpr std::string_view kIprnam[NIPRM] = {
    "IN2   ", "IPDF  ", "IST   ", "ML    ", "MXY   ", "MZZ   ", "LEMX  ", "LOMX  ", "KMN   ",
    "KMX   ", "MMN   ", "MMX   ", "IPNMX ", "NORT  ", "NSTEP ", "NFIELD", "IDERIV", "JMX   ",
    "NMX   ", "IMX   ", "      ", "      ", "      ", "      ", "      ", "      ", "IORT  ",
    "      ", "      "};
constexpr std::string_view kSymstr[3] = {"CARTESIAN ", "SPHERICAL ", "AXIAL     "};
constexpr std::string_view kModstr[kNumModstr] = {"BROWNIAN  ", "NONBROWNIA", "ANISOVISCO",
                                                  "FREE      ", "JUMP      ", "TRAPEZOID ",
                                                  "GAUSS     "};
// Parallel to kModstr. A value does not give back its name: 1 stands for NONBROWNIA, FREE and
// GAUSS.
constexpr int kModval[kNumModstr] = {0, 1, 2, 1, 0, 0, 1};
// clang-format on
constexpr std::string_view kBlank6 = "      ";
}  // namespace

std::string_view parnam(int k) { return k >= 1 && k <= NFPRM ? kParnam[k - 1] : kBlank6; }
std::string_view iprnam(int k) { return k >= 1 && k <= NIPRM ? kIprnam[k - 1] : kBlank6; }
std::string_view alias1(int i) { return i >= 1 && i <= 15 ? kAlias1[i - 1] : kBlank6; }
std::string_view alias2(int i) { return i >= 1 && i <= 15 ? kAlias2[i - 1] : kBlank6; }
std::string_view symstr(int f) { return f >= 1 && f <= 3 ? kSymstr[f - 1] : "          "; }
std::string_view modstr(int i) { return i >= 1 && i <= kNumModstr ? kModstr[i - 1] : "          "; }
// The 0 for a bad index is also the value of BROWNIAN, so callers must check the range themselves.
int modval(int i) { return i >= 1 && i <= kNumModstr ? kModval[i - 1] : 0; }

}  // namespace interp
