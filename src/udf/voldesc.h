// ECMA-167 Part 3: the volume structures a UDF bridge records outside its
// partition, as field offsets (each descriptor is kept whole, as its block
// was read, and these name the fields the volume reads or rewrites), and
// the volume recognition sequence of 2/9.
#ifndef EDITABLEISO_UDF_VOLDESC_H
#define EDITABLEISO_UDF_VOLDESC_H

namespace dravik {
namespace udf {

// 2/9.1: a volume structure descriptor, 2048 bytes: Uint8 structure type
// (0), standard identifier (1, 5 bytes: "BEA01", "NSR02", "NSR03",
// "TEA01", "CD001", ...), Uint8 structure version (6).
namespace vsd {
const unsigned type = 0, ident = 1, version = 6, size = 2048;
}

// 3/10.2 anchor volume descriptor pointer: main volume descriptor sequence
// extent (16: Uint32 length, Uint32 location), reserve one (24).
namespace avdp {
const unsigned mainlen = 16, mainloc = 20, reslen = 24, resloc = 28, size = 512;
}

// 3/10.1 primary volume descriptor: volume descriptor sequence number (16),
// primary volume descriptor number (20), volume identifier (24, dstring of
// 32), ..., recording date and time (376).
namespace pvd {
const unsigned vdsn = 16, number = 20, volident = 24, recorded = 376;
}

// 3/10.4 implementation use volume descriptor: sequence number (16),
// implementation identifier (20, regid), implementation use (52: UDF's
// logical volume information, 2.2.7.2).
namespace iuvd {
const unsigned vdsn = 16, implident = 20, impluse = 52;
}

// 3/10.5 partition descriptor: sequence number (16), Uint16 flags (20),
// Uint16 partition number (22), partition contents (24, regid "+NSR02" or
// "+NSR03"), partition contents use (56, the partition header descriptor
// of 4/14.3), Uint32 access type (184), Uint32 starting location (188),
// Uint32 length (192), implementation identifier (196).
namespace pd {
const unsigned vdsn = 16, flags = 20, number = 22, contents = 24, contentsuse = 56,
               access = 184, start = 188, length = 192, implident = 196;
// 4/14.3 partition header descriptor, inside contents use: short_ads of the
// unallocated space table (0) and bitmap (8), partition integrity table
// (16), freed space table (24) and bitmap (32).
const unsigned header_ads = 5, header_adsize = 8;
} // namespace pd

// 3/10.6 logical volume descriptor: sequence number (16), descriptor
// character set (20), logical volume identifier (84, dstring of 128),
// Uint32 logical block size (212), domain identifier (216, regid: "*OSTA
// UDF Compliant", UDF revision in its suffix's first two bytes), logical
// volume contents use (248: long_ad of the file set descriptor), Uint32
// map table length (264), Uint32 number of partition maps (268),
// implementation identifier (272), implementation use (304), integrity
// sequence extent (432: Uint32 length, Uint32 location), partition maps
// (440).
namespace lvd {
const unsigned vdsn = 16, lvident = 84, blocksize = 212, domain = 216, fsdad = 248,
               maplen = 264, nmaps = 268, implident = 272, intlen = 432, intloc = 436,
               maps = 440;
const unsigned domainrev = domain + 24; // Uint16 UDF revision (BCD-like, 0x0102)
} // namespace lvd

// 3/10.8 unallocated space descriptor: sequence number (16), Uint32 number
// of allocation descriptors (20), extent_ads (24).
namespace usd {
const unsigned vdsn = 16, nads = 20, ads = 24;
}

// 3/10.10 logical volume integrity descriptor: recording date (16), Uint32
// integrity type (28), next integrity extent (32: Uint32 length, Uint32
// location), logical volume contents use (40: UDF's logical volume header
// descriptor, Uint64 next unique ID first), Uint32 number of partitions
// (72), Uint32 length of implementation use (76), free space table (80,
// Uint32 per partition), size table (after it), implementation use (after
// that: UDF 2.2.6.4 implementation ID (32), Uint32 number of files (32),
// Uint32 number of directories (36), Uint16 minimum UDF read revision
// (40), minimum write revision (42), maximum write revision (44)).
namespace lvid {
const unsigned recorded = 16, type = 28, nextlen = 32, nextloc = 36, nextuid = 40,
               nparts = 72, iulen = 76, tables = 80;
const unsigned iu_files = 32, iu_dirs = 36, iu_size = 46;
} // namespace lvid

// 4/14.1 file set descriptor: recording date (16), ..., root directory ICB
// (400, long_ad), domain identifier (416), next extent (448, long_ad),
// system stream directory ICB (464, long_ad; UDF 2.00 and later).
namespace fsd {
const unsigned recorded = 16, rooticb = 400, domain = 416, next = 448, streamicb = 464;
}

} // namespace udf
} // namespace dravik

#endif
