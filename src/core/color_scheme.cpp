/*
 * Converts between sRGB and HCT, which pairs CAM16 hue and chroma with CIE L* as the tone, and
 * builds tonal colour schemes from a seed. Hct::fromColor linearises a colour, takes it to XYZ and
 * then to CAM16 under fixed viewing conditions. Hct::toColor goes back by searching CAM16
 * lightness for the requested luminance, lowering chroma when the colour falls outside sRGB.
 * fromSeed derives six palettes from the seed's hue and chroma and reads one tone per role for
 * light or dark, answering the default seed from a precomputed table. The contrast helpers pick
 * readable text colours by the WCAG contrast ratio.
 */
#include "core/color_scheme.h"

#include <optional>
#include <vector>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

Vec3 mul(const Mat3 &m, const Vec3 &v)
{
    // Row-major product: each output component is one row of m dotted with v.
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 inverse(const Mat3 &m)
{
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    // Uses cofactor expansion along the first row; the result is the adjugate divided by this
    // determinant. It is applied only to the constant matrices below.
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {Vec3{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
            Vec3{(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
            Vec3{(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}};
}

// Linear sRGB (0..100) to CIE XYZ (0..100), D65.
const Mat3 srgbToXyz{Vec3{0.4124, 0.3576, 0.1805}, Vec3{0.2126, 0.7152, 0.0722},
                     Vec3{0.0193, 0.1192, 0.9505}};
// Computed once during static initialisation from the matrix above, so the two directions stay
// exact inverses.
const Mat3 xyzToSrgb = inverse(srgbToXyz);
// CAM16's matrix from XYZ to its sharpened cone responses.
const Mat3 xyzToCam16{Vec3{0.401288, 0.650173, -0.051461}, Vec3{-0.250268, 1.204414, 0.045854},
                      Vec3{-0.002079, 0.048952, 0.953127}};
const Mat3 cam16ToXyz = inverse(xyzToCam16);
const Vec3 whiteD65{95.047, 100.0, 108.883};

double linearized(int channel)
{
    const double c = channel / 255.0;
    // Applies the sRGB transfer curve, linear below 0.04045 and a 2.4 power above, scaled to
    // 0..100; channel 128 gives about 21.6.
    return 100.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

int delinearized(double linear)
{
    const double n = linear / 100.0;
    const double c = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
    // Inverts linearized. The result is clamped after rounding, so unclamped CAM16 output still
    // gives a valid channel.
    return std::clamp(int(std::lround(c * 255.0)), 0, 255);
}

// The CIE constants as exact ratios: labE is about 0.008856 and labKappa about 903.3, marking
// where L* switches between its cube-root and linear parts.
constexpr double labE = 216.0 / 24389.0;
constexpr double labKappa = 24389.0 / 27.0;

double lstarFromY(double y)
{
    const double t = y / 100.0;
    // For example, Y 18.42 gives t 0.1842, a cube root of 0.569 and L* 50.
    const double f = t > labE ? std::cbrt(t) : (labKappa * t + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

double yFromLstar(double lstar)
{
    const double f = (lstar + 16.0) / 116.0;
    const double f3 = f * f * f;
    // Inverts lstarFromY; L* 50 gives Y of about 18.42, which the viewing conditions use for the
    // background.
    return 100.0 * (f3 > labE ? f3 : (116.0 * f - 16.0) / labKappa);
}

double sign(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

double sanitizedHue(double hue)
{
    // fmod keeps the sign of its argument, so -30 stays -30 here and the next line turns it into
    // 330.
    hue = std::fmod(hue, 360.0);
    return hue < 0 ? hue + 360.0 : hue;
}

// CAM16 viewing conditions: D65 white, average surround, mid-grey (L* 50) background,
// adapting luminance of a 200 lux room (200/pi cd/m2 of a grey world).
struct ViewingConditions
{
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;

    ViewingConditions()
    {
        // The luminance is 200/pi times the grey's Y fraction, about 63.66 × 0.1842 ≈ 11.73 cd/m2.
        const double adaptingLuminance = 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0;
        const double backgroundY = yFromLstar(50.0);
        const double f = 1.0; // average surround
        c = 0.69;
        nc = f;
        const Vec3 rgbW = mul(xyzToCam16, whiteD65);
        // The degree of adaptation, clamped to 0..1; with average surround and about 11.7 cd/m2 it
        // comes to roughly 0.845.
        const double d = std::clamp(
            f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
        for (int i = 0; i < 3; ++i)
            rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4f = 1.0 - k4;
        fl = k4 * adaptingLuminance + 0.1 * k4f * k4f * std::cbrt(5.0 * adaptingLuminance);
        flRoot = std::pow(fl, 0.25);
        // The background relative to white is about 0.184, which gives z of about 1.909 and nbb of
        // about 1.017.
        n = backgroundY / whiteD65[1];
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 / std::pow(n, 0.2);
        ncb = nbb;
        Vec3 rgbA;
        for (int i = 0; i < 3; ++i) {
            const double factor = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * factor / (factor + 27.13);
        }
        // This is the achromatic response of the white; J is measured against it, so the white
        // gets J 100.
        aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    }
};

const ViewingConditions &defaultConditions()
{
    // Built on the first call and then shared by both conversion directions.
    static const ViewingConditions vc;
    return vc;
}

struct Cam16
{
    double hue, chroma, j;
};

Cam16 cam16FromXyz(const Vec3 &xyz)
{
    const ViewingConditions &vc = defaultConditions();
    const Vec3 rgbT = mul(xyzToCam16, xyz);
    Vec3 rgbA;
    for (int i = 0; i < 3; ++i) {
        // sign and abs keep the compression odd, so a negative adapted response stays negative.
        const double adapted = vc.rgbD[i] * rgbT[i];
        const double af = std::pow(vc.fl * std::abs(adapted) / 100.0, 0.42);
        rgbA[i] = sign(adapted) * 400.0 * af / (af + 27.13);
    }
    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;
    const double hue = sanitizedHue(degrees(std::atan2(b, a)));
    const double ac = p2 * vc.nbb;
    // The max with 0 keeps pow defined when the achromatic response is negative.
    const double j = 100.0 * std::pow(std::max(ac, 0.0) / vc.aw, vc.c * vc.z);
    // Adding 360 leaves the cosine below unchanged; the step follows the CAM16 formula as written.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(radians(huePrime) + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    return {hue, alpha * std::sqrt(j / 100.0), j};
}

// CAM16 inverse: linear sRGB (0..100, unclamped) of lightness j, chroma and hue.
Vec3 linearRgbFromCam16(double j, double chroma, double hue)
{
    const ViewingConditions &vc = defaultConditions();
    // Zero chroma or zero J gives alpha 0, which avoids a division by zero and yields a grey.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double h = radians(hue);
    const double eHue = 0.25 * (std::cos(h + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / (vc.c * vc.z));
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(h);
    const double hCos = std::cos(h);
    // Solves for the opponent components a and b from t, the hue and the achromatic response,
    // inverting the forward equations.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const Vec3 rgbA{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0, (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                    (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 rgbF;
    for (int i = 0; i < 3; ++i) {
        // The max with 0 keeps the base non-negative when |rgbA| exceeds 400. Nothing here clamps
        // to the gamut.
        const double base = std::max(0.0, 27.13 * std::abs(rgbA[i]) / (400.0 - std::abs(rgbA[i])));
        rgbF[i] = sign(rgbA[i]) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / vc.rgbD[i];
    }
    // Returns through XYZ to linear sRGB. Channels may fall outside 0..100, and callers check them
    // with inGamut.
    return mul(xyzToSrgb, mul(cam16ToXyz, rgbF));
}

// This is the Y row of srgbToXyz, on the same 0..100 scale as yFromLstar.
double luminance(const Vec3 &linearRgb) { return mul(srgbToXyz, linearRgb)[1]; }

bool inGamut(const Vec3 &linearRgb)
{
    // A slack of 0.01 on the 0..100 scale absorbs rounding in the round trip.
    constexpr double eps = 0.01;
    return std::all_of(linearRgb.begin(), linearRgb.end(),
                       [](double v) { return v >= -eps && v <= 100.0 + eps; });
}

// The colour of hue and chroma whose luminance is y: J found by bisection.
// Scanning from the top picks the bright branch; very dark J values of a strong chroma fold back.
std::optional<Vec3> solveForY(double hue, double chroma, double y)
{
    // Steps J down from 120 in slices of 2 until luminance is no longer above y. lo ends on that
    // step, or at zero or below, and hi on the step above it.
    constexpr double step = 2.0;
    double hi = 120.0;
    double lo = hi - step;
    while (lo > 0.0 && luminance(linearRgbFromCam16(lo, chroma, hue)) > y) {
        hi = lo;
        lo -= step;
    }
    // A tiny positive floor keeps J off 0, where the inverse would give zero alpha.
    lo = std::max(lo, 1e-9);
    // This fails only when the scan never moved, that is, when even J 120 is darker than y.
    if (luminance(linearRgbFromCam16(hi, chroma, hue)) < y)
        return std::nullopt;
    // Fifty halvings shrink the 2-unit bracket to about 1.8e-15, below what a double can resolve
    // in J.
    for (int i = 0; i < 50; ++i) {
        const double mid = (lo + hi) / 2.0;
        (luminance(linearRgbFromCam16(mid, chroma, hue)) > y ? hi : lo) = mid;
    }
    const Vec3 rgb = linearRgbFromCam16((lo + hi) / 2.0, chroma, hue);
    // The luminance can match while a channel still lies outside sRGB; such a hue and chroma
    // cannot reach this tone.
    if (!inGamut(rgb))
        return std::nullopt;
    return rgb;
}

// When no colour of that hue has the tone (near black and white the achromatic axis of CAM16 leaves
// sRGB), the colour on the gamut's edge at that tone whose hue comes closest, nearest in chroma.
Vec3 closestOnGamutEdge(double hue, double chroma, double y)
{
    // These equal the Y row of srgbToXyz, so every solved point has exactly luminance y.
    constexpr double yWeights[3] = {0.2126, 0.7152, 0.0722};
    // Each of the 3 channels × 2 fixed values gets 2001 samples, so at most 12,006 candidates.
    constexpr int samples = 2000;
    struct Candidate
    {
        Vec3 rgb;
        double hueDistance;
        double chroma;
    };
    std::vector<Candidate> candidates;
    // Each face of the RGB cube: channel `fixed` at 0 or 100, channel `free` swept, the third solved from y.
    for (int fixed = 0; fixed < 3; ++fixed) {
        for (double fixedValue : {0.0, 100.0}) {
            const int free = (fixed + 1) % 3;
            const int solved = (fixed + 2) % 3;
            for (int s = 0; s <= samples; ++s) {
                Vec3 rgb;
                rgb[fixed] = fixedValue;
                rgb[free] = 100.0 * s / samples;
                // Solves the third channel so that the weighted sum equals y; for example, red
                // fixed at 100 with green at 0 needs blue = (y - 21.26) / 0.0722.
                rgb[solved] = (y - yWeights[fixed] * rgb[fixed] - yWeights[free] * rgb[free]) / yWeights[solved];
                if (rgb[solved] < 0.0 || rgb[solved] > 100.0)
                    continue;
                const Cam16 cam = cam16FromXyz(mul(srgbToXyz, rgb));
                // Hue distance is measured around the circle, so 350 and 10 are 20 apart.
                const double d = std::abs(cam.hue - hue);
                candidates.push_back({rgb, std::min(d, 360.0 - d), cam.chroma});
            }
        }
    }
    // When no sample fits, the function falls back to a grey with y in each channel.
    if (candidates.empty())
        return {y, y, y};
    double nearestHue = 360.0;
    for (const Candidate &c : candidates)
        nearestHue = std::min(nearestHue, c.hueDistance);
    const Candidate *best = nullptr;
    for (const Candidate &c : candidates) {
        // Among hues within 0.5 degree of the closest, the chroma nearest the request wins; a tie
        // keeps the earlier candidate.
        if (c.hueDistance <= nearestHue + 0.5
            && (!best || std::abs(c.chroma - chroma) < std::abs(best->chroma - chroma)))
            best = &c;
    }
    return best->rgb;
}

QColor colorFromLinear(const Vec3 &linearRgb)
{
    return QColor(delinearized(linearRgb[0]), delinearized(linearRgb[1]), delinearized(linearRgb[2]));
}

} // namespace

Hct Hct::fromColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // Linear channels on a 0..100 scale; mid grey 128 gives about 21.6 in each.
    const Vec3 linear{linearized(rgb.red()), linearized(rgb.green()), linearized(rgb.blue())};
    const Vec3 xyz = mul(srgbToXyz, linear);
    const Cam16 cam = cam16FromXyz(xyz);
    // The tone is L* taken from Y alone, separate from the CAM16 J.
    return {cam.hue, cam.chroma, lstarFromY(xyz[1])};
}

QColor Hct::toColor(double hue, double chroma, double tone)
{
    // Tones at the very ends give pure black or white with no search.
    if (tone <= 0.0001)
        return QColor(0, 0, 0);
    if (tone >= 99.9999)
        return QColor(255, 255, 255);
    hue = sanitizedHue(hue);
    const double y = yFromLstar(tone);
    // Near-zero chroma skips CAM16: the Y weights sum to 1, so equal linear channels of y have
    // luminance y.
    if (chroma < 0.0001)
        return colorFromLinear({y, y, y});
    if (const auto exact = solveForY(hue, chroma, y))
        return colorFromLinear(*exact);
    // Out of gamut: the largest chroma that still fits, by bisection.
    double lo = 0.0;
    double hi = chroma;
    std::optional<Vec3> best;
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (const auto rgb = solveForY(hue, mid, y)) {
            lo = mid;
            best = rgb;
        } else {
            hi = mid;
        }
    }
    // best stays empty when every chroma tried failed, as can happen near black and white; the
    // edge search then supplies the colour.
    return colorFromLinear(best ? *best : closestOnGamutEdge(hue, chroma, y));
}

namespace {

// The order matches the palettes array in computeFromSeed, which is indexed by this value.
enum class Palette { primary, secondary, tertiary, neutral, neutralVariant, error };

struct RoleTone
{
    ColorRole role;
    Palette palette;
    int light;
    int dark;
};

// Gives each role a palette and a tone, light then dark; for example, primary is tone 40 of the
// primary palette when light and 80 when dark.
constexpr RoleTone roleTones[] = {
    {ColorRole::primary, Palette::primary, 40, 80},
    {ColorRole::onPrimary, Palette::primary, 100, 20},
    {ColorRole::primaryContainer, Palette::primary, 90, 30},
    {ColorRole::onPrimaryContainer, Palette::primary, 10, 90},
    {ColorRole::secondary, Palette::secondary, 40, 80},
    {ColorRole::onSecondary, Palette::secondary, 100, 20},
    {ColorRole::secondaryContainer, Palette::secondary, 90, 30},
    {ColorRole::onSecondaryContainer, Palette::secondary, 10, 90},
    {ColorRole::tertiary, Palette::tertiary, 40, 80},
    {ColorRole::onTertiary, Palette::tertiary, 100, 20},
    {ColorRole::tertiaryContainer, Palette::tertiary, 90, 30},
    {ColorRole::onTertiaryContainer, Palette::tertiary, 10, 90},
    {ColorRole::error, Palette::error, 40, 80},
    {ColorRole::onError, Palette::error, 100, 20},
    {ColorRole::errorContainer, Palette::error, 90, 30},
    {ColorRole::onErrorContainer, Palette::error, 10, 90},
    {ColorRole::background, Palette::neutral, 99, 10},
    {ColorRole::onBackground, Palette::neutral, 10, 90},
    {ColorRole::surface, Palette::neutral, 99, 10},
    {ColorRole::onSurface, Palette::neutral, 10, 90},
    {ColorRole::surfaceVariant, Palette::neutralVariant, 90, 30},
    {ColorRole::onSurfaceVariant, Palette::neutralVariant, 30, 80},
    {ColorRole::outline, Palette::neutralVariant, 50, 60},
    {ColorRole::outlineVariant, Palette::neutralVariant, 80, 30},
    {ColorRole::shadow, Palette::neutral, 0, 0},
    {ColorRole::scrim, Palette::neutral, 0, 0},
    {ColorRole::inverseSurface, Palette::neutral, 20, 90},
    {ColorRole::inverseOnSurface, Palette::neutral, 95, 20},
    {ColorRole::inversePrimary, Palette::primary, 80, 40},
    {ColorRole::surfaceTint, Palette::primary, 40, 80},
};
// Keeps the table the same length as the role list.
static_assert(std::size(roleTones) == colorRoleCount);

// The default accent's schemes, light then dark, as computeFromSeed gives them (a test holds the
// two to each other): working one out takes several milliseconds, on the interface thread before
// the first frame of every start that keeps the default accent.
constexpr QRgb defaultSeed = 0x24A1DE;
// Indexed as [dark][role], with roles in ColorRole order; full alpha is added when a value is
// read.
constexpr QRgb defaultSchemes[2][colorRoleCount] = {
    {0x00658F, 0xFFFFFF, 0xC7E7FF, 0x001E2E, 0x4F616E, 0xFFFFFF,
     0xD2E5F5, 0x0B1D29, 0x63597C, 0xFFFFFF, 0xE9DDFF, 0x1F1635,
     0xBA1A1A, 0xFFFFFF, 0xFFDAD5, 0x410002, 0xFCFCFF, 0x191C1E,
     0xFCFCFF, 0x191C1E, 0xDDE3EA, 0x41484D, 0x71787E, 0xC1C7CE,
     0x000000, 0x000000, 0x2E3133, 0xF0F0F3, 0x86CFFF, 0x00658F},
    {0x86CFFF, 0x00344C, 0x004C6D, 0xC7E7FF, 0xB6C9D8, 0x21323E,
     0x384956, 0xD2E5F5, 0xCDC0E9, 0x342B4B, 0x4B4263, 0xE9DDFF,
     0xFFB4AB, 0x690004, 0x93000A, 0xFFDAD5, 0x191C1E, 0xE2E2E5,
     0x191C1E, 0xE2E2E5, 0x41484D, 0xC1C7CE, 0x8B9198, 0x41484D,
     0x000000, 0x000000, 0xE2E2E5, 0x2E3133, 0x00658F, 0x86CFFF},
};

} // namespace

// An invalid seed, or any seed other than the default, goes to computeFromSeed. A default seed
// with any alpha copies the table and gets full alpha.
ColorScheme ColorScheme::fromSeed(const QColor &seed, bool dark)
{
    // The scheme depends on the seed's 8-bit red, green and blue alone.
    if (seed.isValid() && (seed.toRgb().rgb() & 0xFFFFFF) == defaultSeed) {
        ColorScheme scheme;
        for (int r = 0; r < colorRoleCount; ++r)
            scheme.m_colors[std::size_t(r)] = QColor(QRgb(0xFF000000u | defaultSchemes[dark ? 1 : 0][r]));
        return scheme;
    }
    return computeFromSeed(seed, dark);
}

ColorScheme ColorScheme::computeFromSeed(const QColor &seed, bool dark)
{
    const Hct hct = Hct::fromColor(seed);
    // Every palette but error follows the seed's hue. Primary's chroma is raised to at least 48,
    // so a greyish seed still gives a coloured accent, and tertiary turns the hue by 60 degrees:
    // seed hue 230 gives 290.
    const TonalPalette palettes[] = {
        {hct.hue, std::max(48.0, hct.chroma)}, // primary
        {hct.hue, 16.0},                       // secondary
        {hct.hue + 60.0, 24.0},                // tertiary
        {hct.hue, 4.0},                        // neutral
        {hct.hue, 8.0},                        // neutral variant
        {25.0, 84.0},                          // error
    };
    ColorScheme scheme;
    for (const RoleTone &rt : roleTones)
        scheme.set(rt.role, palettes[int(rt.palette)].tone(dark ? rt.dark : rt.light));
    return scheme;
}

double relativeLuminance(const QColor &color)
{
    const QColor c = color.toRgb();
    // WCAG relative luminance on 0..1, where white gives 1 and black 0.
    return (0.2126 * linearized(c.red()) + 0.7152 * linearized(c.green()) + 0.0722 * linearized(c.blue())) / 100.0;
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The ratio runs from 1 for equal luminance to 21 for black on white; the 0.05 offsets keep it
    // finite for black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &surface)
{
    const QColor white(Qt::white);
    // This file uses 4.5 throughout as the readable contrast.
    if (contrastRatio(white, surface) >= 4.5)
        return white;
    // Where white falls short, black reads (one of the two always gives 4.58 or more).
    const Hct hct = Hct::fromColor(surface);
    // Tries a dark colour of the surface's own hue, chroma capped at 16, first at tone 10 and then
    // at 5, before falling back to plain black.
    for (const double tone : {10.0, 5.0}) {
        const QColor dark = Hct::toColor(hct.hue, std::min(hct.chroma, 16.0), tone);
        if (contrastRatio(dark, surface) >= 4.5)
            return dark;
    }
    return QColor(Qt::black);
}

// Names are listed in ColorRole order and indexed by the role's value; the static_assert ties
// their count to the roles.
QString ColorScheme::roleName(ColorRole role)
{
    static const char *const names[] = {
        "primary",        "onPrimary",        "primaryContainer",     "onPrimaryContainer", "secondary",
        "onSecondary",    "secondaryContainer", "onSecondaryContainer", "tertiary",         "onTertiary",
        "tertiaryContainer", "onTertiaryContainer", "error",          "onError",            "errorContainer",
        "onErrorContainer", "background",     "onBackground",         "surface",            "onSurface",
        "surfaceVariant", "onSurfaceVariant", "outline",              "outlineVariant",     "shadow",
        "scrim",          "inverseSurface",   "inverseOnSurface",     "inversePrimary",     "surfaceTint",
    };
    static_assert(std::size(names) == colorRoleCount);
    return QString::fromLatin1(names[int(role)]);
}
