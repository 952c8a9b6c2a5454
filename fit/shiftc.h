// The SHIFT and SCALE commands: per spectrum, automatic field shifting on or off, a fixed
// shift, folding the accumulated shift into B0 or one shift determination now; per site, a
// fitted, held or fixed scale factor. Changes that affect the residuals recompute them with
// the current parameters and report the new RMS deviation and the scale and shift status.
#pragma once
#include <string>

namespace fit {

// SHIFT index [ON | OFF | RESET | value]. index: a data-set identifier, a spectrum number
// (0 or negative: all), ALL or *. line is the rest of the command line (consumed).
void SHIFTC(std::string& line);

// SCALE index [AUTO | FIX | value]. index: a site number (0 or negative: all), ALL or *. The
// action is remembered from one SCALE command to the next.
void SCALEC(std::string& line);

// The recalculation shared by both commands: residuals of the current parameters, the
// "Recalculated RMS deviation" line and the scale and shift status. False when the
// calculation was stopped by a fatal error (already reported).
bool recalculate();

// Forgets the remembered SCALE action (start-up state; for tests).
void reset_scale_action();

}  // namespace fit
