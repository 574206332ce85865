// The command line: the usage and help texts, the program's own options,
// and the forms that fill a run's settings (conversion_state.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "convert/conversion_state.h"

// A command line that fits none of the forms. `detail`, when not empty,
// says what was expected, on a line after the usage line.
struct usage_error : std::runtime_error {
  explicit usage_error(const char* detail = "") : std::runtime_error(detail) {}
};

inline constexpr const char usage_text[] =
    "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n";

// What --help prints: the usage line, then every argument and option.
inline constexpr const char help_text[] =
    "Usage: bandpeel [-1|2|3] [Firstcol Firstline Lastcol Lastline] input_file\n"
    "       bandpeel --rgb[=R,G,B] [Firstcol Firstline Lastcol Lastline] input_file\n"
    "       (either form may add --png or --tiff, --shrink=N, --stretch,\n"
    "       --north-up or --crs=REF, and -o FILE)\n"
    "       bandpeel --info[=json|stac] [--stats] [--leader=FILE] input_file...\n"
    "       bandpeel --catalog=OUT [--title=T] [--license=SPDX] [--cog[=turned]] [--crs=REF] [--units=U]\n"
    "                [--data-href=URL] [-j N] path...\n"
    "Writes one band of a SPOT scene as a binary PGM image on standard output,\n"
    "or three bands as a colour PPM image.\n"
    "\n"
    "  -1|2|3      the band, with its minus sign: -1 (the default), -2, -3;\n"
    "              -4 is the short-wave infrared band of SPOT 4 scenes\n"
    "  Firstcol Lastcol\n"
    "              columns from 0, Lastcol not included; Lastcol 0 is the end\n"
    "              of the line\n"
    "  Firstline Lastline\n"
    "              lines from 1, both included; Lastline 0 is the last line of\n"
    "              the scene (without a window: lines 1 to 3000, and every line\n"
    "              with --rgb, --png, --tiff or --shrink)\n"
    "  input_file  the scene; - reads standard input\n"
    "  --rgb[=R,G,B]\n"
    "              bands R, G and B as red, green and blue (default 3,2,1:\n"
    "              near-infrared, red, green; vegetation shows red)\n"
    "  --png       a PNG image instead of PGM or PPM\n"
    "  --tiff      a Cloud Optimized GeoTIFF instead (tiles, overviews, 0 as no\n"
    "              data, the bands' names and the leader's facts), placed on the\n"
    "              map (WGS 84) by the leader's corners; written whole once the\n"
    "              last row is in, to a file or a pipe\n"
    "  --north-up[=nearest|bilinear]\n"
    "              resample onto a north-up grid of longitude and latitude\n"
    "              (nearest neighbour by default); needs the scene's leader\n"
    "  --crs=REF   resample onto a grid in the map reference REF instead, one\n"
    "              PROJ knows: EPSG:32631, or utm for the UTM zone of the\n"
    "              scene's centre; its pixels are the scene's ground sample\n"
    "              (20 m XS, 10 m Pan), their edges on multiples of it as\n"
    "              gdalwarp -tap makes them; needs PROJ (libproj25) and the\n"
    "              scene's leader; with --catalog --cog, the COGs' grid\n"
    "  --resolution=R\n"
    "              with --crs (or --north-up), the grid's pixel side in REF's\n"
    "              units (metres, or degrees), edges on multiples of it\n"
    "  --resampling=nearest|bilinear\n"
    "              with --crs, how pixels are taken (default nearest)\n"
    "  --units=dn|radiance|reflectance\n"
    "              with --tiff (or --catalog --cog), 16-bit samples of radiance\n"
    "              (scale 0.01 W m-2 sr-1 um-1) or top-of-atmosphere reflectance\n"
    "              (scale 0.0001) from the leader's terms, saturated pixels (255)\n"
    "              no data; default dn, the digital numbers\n"
    "  --gains=A1,A2,...\n"
    "              with --units, each band's calibration gain instead of the\n"
    "              leader's (band 1's first)\n"
    "  --compress=deflate|zstd\n"
    "              with --tiff, the tiles' compression: deflate (the default,\n"
    "              which every reader takes) or Zstandard (faster, for GDAL)\n"
    "  --shrink=N  each output pixel the mean of an N x N block, N from 2 to 64\n"
    "  --info      what the scene holds and whether it is whole, instead of\n"
    "              an image (status 0 only for a whole scene)\n"
    "  --info=json the same, as one JSON object (one a line for many files)\n"
    "  --info=stac the same, as a STAC Item (a FeatureCollection for many)\n"
    "  --stretch[=LOW,HIGH]\n"
    "              stretch each band's contrast: its LOW-th percentile becomes 1,\n"
    "              its HIGH-th 255 (default 2,98); 0 stays 0 (no data)\n"
    "  --stats     with --info: each band's statistics and histogram\n"
    "  --catalog=OUT\n"
    "              a STAC catalogue of the products under each path (folders\n"
    "              searched through, or imagery files), in the folder OUT: an\n"
    "              Item a scene with its quick look and checksums, a Collection a\n"
    "              satellite, and a page that shows them, OUT/index.html; run\n"
    "              again, it reads only the scenes that changed\n"
    "  --title=T   with --catalog, the catalogue's title (default: OUT's name)\n"
    "  --license=SPDX\n"
    "              with --catalog, the scenes' licence (default: other)\n"
    "  --cog       with --catalog, a COG of the colour image and one a band, north-up\n"
    "              (--cog=turned: on the scene's own grid)\n"
    "  --data-href=URL  with --catalog, where the catalogue's readers find the one path\n"
    "              given: each scene's and leader's href is URL/ and its path below it\n"
    "  -j N        with --catalog, N scenes read side by side (default: one a\n"
    "              core)\n"
    "  -o FILE, --output=FILE\n"
    "              the image (or --info's text) into FILE instead of standard\n"
    "              output: what a redirection would put there, whole or not at\n"
    "              all (written beside and renamed); a run that writes nothing\n"
    "              leaves FILE as it was\n"
    "  --quiet, -q no report line and no notes; errors still go out\n"
    "  --leader=FILE\n"
    "              the scene's leader file; without it, lead_NN.dat beside\n"
    "              imag_NN.dat is read where there is one\n"
    "  --version   the program's version\n"
    "  --          ends the options\n"
    "\n"
    "Examples: bandpeel -2 scene.dat > band2.pgm\n"
    "          bandpeel --rgb scene.dat > colour.ppm\n"
    "          bandpeel --rgb --shrink=10 --png scene.dat > browse.png\n"
    "          bandpeel --rgb --tiff IMAG_01.DAT > scene.tif\n"
    "          bandpeel --rgb --tiff -o scene.tif IMAG_01.DAT\n"
    "          bandpeel --rgb --tiff --north-up IMAG_01.DAT > north_up.tif\n"
    "          bandpeel --rgb --tiff --crs=utm IMAG_01.DAT > utm.tif\n"
    "          bandpeel --tiff --units=reflectance --crs=utm -3 IMAG_01.DAT > nir.tif\n"
    "          bandpeel --info=stac */IMAG_01.DAT > items.json\n"
    "          bandpeel --catalog=catalogue /shelf\n"
    "          parallel 'bandpeel --rgb --shrink=10 --png {} > {.}.png' ::: *.dat\n";

// Takes the program's own options out of argv, up to a "--", and lowers
// *argc to match, keeping the other arguments in order:
//   --info, --info=json, --info=stac
//                         the scene summary instead of an image
//   --leader=FILE         the scene's leader file
//   --rgb[=R,G,B]         a colour composite of three bands (default 3,2,1)
//   --png                 a PNG instead of PGM or PPM
//   --shrink=N            each output pixel the mean of an N x N block
//   --north-up[=nearest|bilinear]
//                         onto a north-up grid of longitude and latitude
//   --crs=REF, --resolution=R, --resampling=nearest|bilinear
//                         onto a grid in the reference REF (PROJ's)
//   --units=dn|radiance|reflectance, --gains=A1,...
//                         a TIFF's samples in physical units
//   --compress=deflate|zstd  a TIFF's tiles compressed so
//   -o FILE, --output=FILE where the output goes instead of standard output
//   --quiet, -q           no report line and no notes
//   --stretch[=LOW,HIGH]  a contrast stretch between two percentiles
//   --stats               with --info, the bands' statistics
//   --catalog=OUT         a STAC catalogue of the products given, in OUT
//   --title=T, --license=SPDX, --cog, -j N, --jobs=N
//                         the catalogue's title, licence, COG assets, and
//                         how many scenes are read side by side
// Any other argument that starts with "--" is a usage error.
// Throws usage_error for an option value this program does not take
// (--info=xml, --rgb=1,2, --shrink=1).
void take_options(conversion_state& settings, int* argc, char** argv);

// True for an argument that reads as a band: "-2".
bool band_like(const char* arg);

// The known option nearest to a mistyped one ("--tiff" for "--tif" or
// "--TIFF", "--rgb" for "--colour"), or "" when none is near.
std::string nearest_option(const char* arg);
// "unknown option --tif; did you mean --tiff?"
std::string unknown_option(const char* arg);

// Reads a leading decimal integer as the command line does: blanks, one
// optional sign, digits up to the first non-digit; no digits read as 0.
// Values beyond the signed 32-bit range saturate at its limits.
std::int32_t leading_integer(const char* text);

// Fills `settings` from the arguments that pgm_init left and
// returns the input path (the last argument; with --info, the first of
// one or more). Throws usage_error when the argument count fits none of the
// forms (with --info, only the first; with --rgb, the first and the third):
//   bandpeel input_file
//   bandpeel band input_file
//   bandpeel Firstcol Firstline Lastcol Lastline input_file
//   bandpeel band Firstcol Firstline Lastcol Lastline input_file
// The band is the negation of its argument's number: "-2" selects band 2.
// A window number with anything but its digits ("1e3") is read as the
// command line reads numbers; `notes`, when given, gets a line saying so
// ("bandpeel: Firstcol 1e3 was read as 1").
const char* parse_arguments(conversion_state& settings, int argc, char** argv, std::string* notes = nullptr);
