residency:STREAMING
