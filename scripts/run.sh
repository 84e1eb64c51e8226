#!/usr/bin/env bash
set -euo pipefail
echo "The shell is not built yet."
