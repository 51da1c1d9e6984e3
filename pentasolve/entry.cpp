// The plug-in's only export.
#include "numera/numera_ext.h"
#include "pentasolve/pentasolve.h"

// Forwards the host's call to Solve; errors bypass this frame, so it must own no resources.
HPX_ENTRY void hpxFunction(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[]) {
  pentasolve::Solve(nOutputs, outputs, nInputs, inputs);
}
