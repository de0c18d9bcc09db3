//go:build tools

// Package tools pins the MongoDB-compatible server that the live tests run
// against. The blank import keeps cmd/ferretdb and everything it needs in
// go.mod/go.sum, so tools/build-ferretdb.sh can build it offline-reproducibly
// once the module cache is warm.
package tools

import _ "github.com/FerretDB/FerretDB/cmd/ferretdb"
