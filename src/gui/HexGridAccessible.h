#pragma once

// The accessible form of the hex grids. A grid holds up to some 16,000 rows
// of 34 cells; the form Qt gives a table view makes an object for every cell
// a client asks for and keeps it, so that a client walking the tree (a
// screen reader, a test tool) would build hundreds of thousands of them.
// Here the grid is a table (row and column counts, any cell on request) whose
// children are the cells of the rows in view only, and cells are made on
// request and not kept beyond a small bound.
void InstallHexGridAccessibility();
