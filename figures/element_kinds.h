#pragma once
// The kinds of plot-list elements: word 0 of every element
// {kind, id, index, count, payload...} (figures/plot_memory.h). The plot
// commands (plots/, control/response/) write them; drawing, hit testing and
// the mouse code read them. Payload layouts are described by the writers.
// Kinds 3, 7, 57 and 58 are not written; readers pass over them like any
// kind they do not know.

#include <cstdint>

namespace orv {

// Lines, shapes, images and 3-D elements.
constexpr int64_t kPlotKindLine2D = 1;         // polyline, markers: plot, polar, contour, quiver...
constexpr int64_t kPlotKindCurve = 2;          // polyline with frequencies: nyquist, nichols
constexpr int64_t kPlotKindArea = 4;           // filled area: area
constexpr int64_t kPlotKindInfiniteLine = 5;   // line a x + b y = c across the plot: line
constexpr int64_t kPlotKindCircles = 6;        // circles of given centres and radii: circle
constexpr int64_t kPlotKindBars = 8;           // vertical or horizontal bars: bar, barh
constexpr int64_t kPlotKindLineSet = 9;        // set of polylines: rlocus branches
constexpr int64_t kPlotKindImage8 = 10;        // image of 8-bit samples over a rectangle: image
constexpr int64_t kPlotKindImage16 = 11;       // image of 16-bit samples over a rectangle: image
constexpr int64_t kPlotKindPseudoColor = 12;   // pseudocolour grid: pcolor
constexpr int64_t kPlotKindColorMap = 13;      // colour map of the subplot: colormap
constexpr int64_t kPlotKindActiveRegion = 14;  // polygon for hit tests, never drawn: activeregion
constexpr int64_t kPlotKindLine3D = 15;        // 3-D polyline with markers: plot3, 3-D contours
constexpr int64_t kPlotKindPlaneLine = 16;     // 3-D line where two planes meet: line3
constexpr int64_t kPlotKindPolygons = 17;      // polygons over vertices: plotpoly, mesh, surf
constexpr int64_t kPlotKindMaterial = 18;      // material of the 3-D shapes that follow: material
constexpr int64_t kPlotKindLightAngle = 19;    // light directions of the subplot: lightangle
constexpr int64_t kPlotKindSensor3 = 20;       // constraint of a point dragged in 3-D: sensor3

// System-definition records of the response plots: the curves are computed
// from them again at every redraw. Tf: transfer function, Ss: state space,
// D: discrete time.
constexpr int64_t kRespBodeMagTf = 21;     // bodemag
constexpr int64_t kRespBodePhaseTf = 22;   // bodephase
constexpr int64_t kRespNyquistTf = 23;     // nyquist
constexpr int64_t kRespNicholsTf = 24;     // nichols
constexpr int64_t kRespDBodeMagTf = 25;    // dbodemag
constexpr int64_t kRespDBodePhaseTf = 26;  // dbodephase
constexpr int64_t kRespDNyquistTf = 27;    // dnyquist
constexpr int64_t kRespDNicholsTf = 28;    // dnichols
constexpr int64_t kRespBodeMagSs = 29;     // bodemag of a state-space model
constexpr int64_t kRespBodePhaseSs = 30;   // bodephase of a state-space model
constexpr int64_t kRespDBodeMagSs = 31;    // dbodemag of a state-space model
constexpr int64_t kRespDBodePhaseSs = 32;  // dbodephase of a state-space model
constexpr int64_t kRespSigma = 33;         // sigma (state space only)
constexpr int64_t kRespDSigma = 34;        // dsigma (state space only)
constexpr int64_t kRespImpulseTf = 35;     // impulse
constexpr int64_t kRespStepTf = 36;        // step
constexpr int64_t kRespDImpulseTf = 37;    // dimpulse
constexpr int64_t kRespDStepTf = 38;       // dstep
constexpr int64_t kRespImpulseSs = 39;     // impulse of a state-space model
constexpr int64_t kRespStepSs = 40;        // step of a state-space model
constexpr int64_t kRespDImpulseSs = 41;    // dimpulse of a state-space model
constexpr int64_t kRespDStepSs = 42;       // dstep of a state-space model
constexpr int64_t kRespInitial = 43;       // initial
constexpr int64_t kRespDInitial = 44;      // dinitial
constexpr int64_t kRespRootsReal = 45;     // plotroots, a row of real coefficients
constexpr int64_t kRespRootsComplex = 46;  // plotroots, a row of complex coefficients
constexpr int64_t kRespRlocusTf = 47;      // rlocus (its gain is dragged along the locus)

// Control-design images and grids.
constexpr int64_t kPlotKindErlocus = 48;           // erlocus: drawn as an image
constexpr int64_t kPlotKindZGrid = 49;             // zgrid: the whole z-plane grid
constexpr int64_t kPlotKindSGrid = 50;             // sgrid: the whole s-plane grid
constexpr int64_t kPlotKindHallGrid = 51;          // hgrid: the Hall chart
constexpr int64_t kPlotKindNicholsGrid = 52;       // ngrid: the whole Nichols grid
constexpr int64_t kPlotKindZGridFrequency = 53;    // zgrid: one line of a natural frequency
constexpr int64_t kPlotKindZGridDamping = 54;      // zgrid: one line of a damping ratio
constexpr int64_t kPlotKindSGridFrequency = 55;    // sgrid: one circle of a natural frequency
constexpr int64_t kPlotKindSGridDamping = 56;      // sgrid: one line of a damping ratio
constexpr int64_t kPlotKindNicholsMagnitude = 59;  // ngrid: one closed-loop magnitude

// Text, annotations and subplot state.
constexpr int64_t kPlotKindTextLine = 60;      // tabbed text lines: text without a position
constexpr int64_t kPlotKindText2D = 61;        // text at a 2-D point: text
constexpr int64_t kPlotKindMath2D = 62;        // MathML at a 2-D point: math
constexpr int64_t kPlotKindText3D = 63;        // text at a 3-D point: text
constexpr int64_t kPlotKindMath3D = 64;        // MathML at a 3-D point: math
constexpr int64_t kPlotKindLegend = 65;        // legend; its box is written back: legend
constexpr int64_t kPlotKindTicks = 66;         // explicit ticks and labels of one axis: ticks
constexpr int64_t kPlotKindTickFormat = 67;    // printf format of an axis's tick labels: tickformat
constexpr int64_t kPlotKindAltScale = 68;      // what follows uses the y2 axis or not: altscale

// Figure controls; their rectangles are written back when they are laid out.
constexpr int64_t kPlotKindSlider = 69;         // slider: slider
constexpr int64_t kPlotKindLogSlider = 70;      // slider on a logarithmic scale: slider
constexpr int64_t kPlotKindPushButtons = 71;    // push buttons: button, pushbutton
constexpr int64_t kPlotKindCheckBoxes = 72;     // check boxes: button
constexpr int64_t kPlotKindRadioButtons = 73;   // radio buttons: button
constexpr int64_t kPlotKindPopupMenu = 74;      // pop-up menu: popupmenu
constexpr int64_t kPlotKindNumberField = 75;    // numeric text field: textfield
constexpr int64_t kPlotKindTextField = 76;      // text field: textfield
constexpr int64_t kPlotKindTabStops = 77;       // tab stops, measured when drawn: settabs
constexpr int64_t kPlotKindVertControls = 78;   // vertical control layout: vertcontrols

// Fonts and styles.
constexpr int64_t kPlotKindFont = 79;          // font of the next text: text with font options
constexpr int64_t kPlotKindFontReset = 80;     // back to the figure font after such a text
constexpr int64_t kPlotKindSubplotStyle = 81;  // FigureStyle image of the subplot: subplotstyle
constexpr int64_t kPlotKindSubplotStart = 82;  // first element of a subplot: the subplot index

}  // namespace orv
