// Repair of one colour index that NVIDIA Texture Tools 2.0.8 leaves unset.
//
// The library's cluster fit (production quality, every DXT format) orders a
// block's distinct colours along their main axis, picks an index for each in
// that order and then scatters the indices back to colour order. For a block
// of 16 distinct colours the installed build scatters only the first 15: the
// 16th colour's slot keeps whatever lay on the stack there (often a byte of a
// pointer the fit saved a moment before), and the pixels of that colour get
// it as their index, bits beyond the two of an index spilling into their
// neighbours' indices. So the output followed the address layout of the
// process: it changed between runs, threads and sanitizer builds.
//
// This program replaces the library's two functions around that step (calls
// inside the library go through its symbol table, so ours are taken): the
// fit's entry remembers which fit runs on this thread, and the scatter is
// given the complete colour-order array, rebuilt from the ordered indices
// and the fit's order. That is the output the fit meant; only the library
// build whose code was checked gets the repair, any other is called as it is.
#pragma once

namespace nvtt_index_repair {

// True when the installed library is the build the repair knows.
bool Active();

}  // namespace nvtt_index_repair
