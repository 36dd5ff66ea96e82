// The product mark and wordmark.
import { Icon } from "../../ui";

export function ProductMark({ size = 20 }: { size?: number }) {
  return (
    <span className="qm-mark" aria-hidden="true">
      <Icon name="mark" size={size} />
    </span>
  );
}

export function Wordmark({ large = false }: { large?: boolean }) {
  return (
    <span className={large ? "qm-wordmark qm-wordmark-large" : "qm-wordmark"}>
      <ProductMark size={large ? 36 : 20} />
      <span>Quenmarrow</span>
    </span>
  );
}
