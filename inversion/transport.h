#pragma once
// How particles travel from the inlet to the counter: their Brownian
// diffusion coefficient, the fraction that penetrates a tube in laminar flow
// (Gormley and Kennedy 1949) and the diffusing transfer function of a
// cylindrical DMA with balanced flows (Stolzenburg 1988).
//
// Units: diameters in nm, everything else SI. Pure functions, no state.

namespace inversion {

// Temperature (K) of the reference gas values of the files (mean free path
// 67.3 nm, viscosity 1.83245e-5 Pa s), taken when a sample records none.
inline constexpr double kReferenceTemperature = 296.15;

// Stokes-Einstein: D = k T Cc(d) / (3 pi eta d), m^2/s, with the
// calculator's slip correction.
double DiffusionCoefficient(double diameterNm, double temperatureK, double viscosity, double meanFreePath);

// Penetration of a tube in laminar flow as a function of the deposition
// parameter mu = pi D L / Q (Gormley and Kennedy 1949):
//   mu >= 0.02: 0.819 exp(-3.657 mu) + 0.0975 exp(-22.3 mu) + 0.0325 exp(-57 mu)
//   mu <  0.02: 1 - 2.56 mu^(2/3) + 1.2 mu + 0.1767 mu^(4/3)
double GormleyKennedy(double mu);
// Penetration of a tube of `lengthM` at flow `flow` (m^3/s) for diffusion
// coefficient `diffusion`; 1 for a length of 0.
double TubePenetration(double diffusion, double lengthM, double flow);

// Stolzenburg's factor G of a cylindrical DMA (radii and length in m) with
// balanced flows, beta = aerosol / sheath flow: the variance of the
// transfer function in dimensionless mobility is sigma^2 = G x 2 pi L D / Qsh.
double StolzenburgG(double innerRadius, double outerRadius, double length, double beta);
// sigma of the transfer function for diffusion coefficient `diffusion`.
double TransferSigma(double diffusion, double innerRadius, double outerRadius, double length, double sheathFlow,
                     double aerosolFlow);

// The non-diffusing triangular transfer function at Z/Z* = zTilde: 1 at 1,
// 0 at and beyond 1 -/+ beta.
double TriangleTransfer(double zTilde, double beta);
// Stolzenburg's diffusing transfer function for balanced flows:
//   Omega = sigma / (sqrt2 beta) [eps((Z - (1 + beta)) / (sqrt2 sigma))
//           + eps((Z - (1 - beta)) / (sqrt2 sigma)) - 2 eps((Z - 1) / (sqrt2 sigma))],
//   eps(x) = x erf(x) + exp(-x^2) / sqrt(pi);
// the triangle for sigma = 0.
double DiffusingTransfer(double zTilde, double beta, double sigma);

// Integral over ln(Z/Z*) of the triangle (closed form) and of the diffusing
// transfer function (numerical; the part at Z/Z* below 0.02 is left out).
double TriangleLogIntegral(double beta);
double DiffusingLogIntegral(double beta, double sigma);

}  // namespace inversion
