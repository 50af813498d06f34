residency:stream
