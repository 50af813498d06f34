cook:
  sourceHash:E028F27CFF875FC1
  version:1
uuid:5A3E000000000031
