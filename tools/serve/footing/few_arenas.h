#pragma once

// The C library of glibc gives each thread that allocates an arena of its
// own and keeps what each one ever held: with the answering pool's threads,
// each building the instructor's pages of a class of 1,000 in turn, the
// server grew from 16 MB to 125 MB over a term. Two arenas shared by all
// keep it near 35 MB (bench/memory). Called before the process starts its second
// thread, when glibc fixes the bound; elsewhere it does nothing.
void share_few_arenas();
