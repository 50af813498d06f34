cook:
  sourceHash:D14872203F2844D8
  version:1
uuid:5A3E000000000032
