residency:preload
child:
  residency:streaming
-item
