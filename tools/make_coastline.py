#!/usr/bin/python3
"""Writes the world outline the catalogue page draws while offline, from
the crude shorelines of Debian's gmt-gshhg-low (GSHHG, LGPL-3+):

    tools/make_coastline.py /usr/share/gmt-gshhg/binned_GSHHS_c.nc > catalog/page/coastline.js

The file is binned: the world in square bins, each with the pieces of
shoreline inside it, every point as two 16-bit fractions of the bin's side
from its south-west corner. Only the shores between land and sea (level 1)
are kept, each piece a line of positions rounded to 0.01 degree. Needs
python3-h5py (the file is netCDF-4, which is HDF5); run once, the output
is kept in the tree with the data's licence beside it.
"""

import json
import sys

import h5py


def main():
    f = h5py.File(sys.argv[1], "r")
    side = f["Bin_size_in_minutes"][0] / 60.0
    columns = int(f["N_bins_in_360_longitude_range"][0])
    first_segment = f["Id_of_first_segment_in_a_bin"][:]
    segments = f["N_segments_in_a_bin"][:]
    info = f["Embedded_npts_levels_exit_entry_for_a_segment"][:]
    first_point = f["Id_of_first_point_in_a_segment"][:]
    dx = f["Relative_longitude_from_SW_corner_of_bin"][:].astype("uint16")
    dy = f["Relative_latitude_from_SW_corner_of_bin"][:].astype("uint16")
    lines = []
    for b in range(len(segments)):
        west = (b % columns) * side
        south = 90.0 - (b // columns + 1) * side
        for s in range(first_segment[b], first_segment[b] + segments[b]):
            if (info[s] >> 6) & 7 != 1:
                continue
            n = int(info[s] >> 9)
            p = int(first_point[s])
            line = []
            for i in range(p, p + n):
                lon = west + dx[i] / 65535.0 * side
                lat = south + dy[i] / 65535.0 * side
                if lon > 180:
                    lon -= 360
                point = [round(lon, 2), round(lat, 2)]
                if line and abs(point[0] - line[-1][0]) > 180:
                    # across the 180th meridian: a new line on the other side
                    if len(line) > 1:
                        lines.append(line)
                    line = []
                if not line or line[-1] != point:
                    line.append(point)
            if len(line) > 1:
                lines.append(line)
    text = json.dumps(lines, separators=(",", ":"))
    sys.stdout.write("// World shorelines, from GSHHG 2.3.7 (crude), LGPL-3+: see COASTLINE-LICENSE.\n")
    sys.stdout.write("var bandpeelCoastline = " + text + ";\n")


if __name__ == "__main__":
    main()
