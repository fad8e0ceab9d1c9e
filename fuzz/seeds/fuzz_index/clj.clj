(ns a (:require [b :as c] [d :refer [e]]))
(defn f [x] (c/g x))
